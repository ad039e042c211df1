// Shared functions of the interface. Deliberately not a shared library: each document that uses it gets its
// own instance, and the free names below (main, pagesLoader, the controllers, and the optional
// showInitialTutorialModal and getPageParameters of the calling document) resolve through that document's
// context. Texts go through qsTr at each call so that they follow a change of language.

function pad2(value) {
    var text = String(value)
    return text.length < 2 ? "0" + text : text
}

// Addresses that come from the service (messages, banners, portal answers) are opened only when they are web
// addresses: any other scheme would hand the desktop a local file or program to start.
function isWebAddress(url) {
    return /^https?:\/\//i.test(String(url === undefined || url === null ? "" : url))
}

function openWebAddress(url) {
    if (!isWebAddress(url)) {
        console.warn("Not opening an address that is not a web address: " + url)
        return false
    }
    AppController.openUrl(String(url))
    return true
}

function formatBytesWithSpeed(totalBytes, bytesPerSecond, singleLine) {
    var units = [qsTr("B"), qsTr("KB"), qsTr("MB"), qsTr("GB"), qsTr("TB"), qsTr("PB")]

    function formatBytes(bytes) {
        // Not a number (a speed that never arrived) reads as nothing transferred.
        if (bytes === 0 || typeof bytes !== "number" || !isFinite(bytes))
            return { value: 0, unit: units[0] }
        // Counted rather than taken from a logarithm, so exact powers of 1024 never fall a unit short.
        var index = 0
        while (index < units.length - 1 && Math.abs(bytes) >= Math.pow(1024, index + 1))
            ++index
        return { value: Number((bytes / Math.pow(1024, index)).toFixed(2)), unit: units[index] }
    }

    var total = Number(totalBytes)
    if (!total)
        total = 0
    var totalPart = formatBytes(total)
    var text = totalPart.value + " " + totalPart.unit
    if (bytesPerSecond !== undefined) {
        var speed = formatBytes(bytesPerSecond)
        text += (singleLine === true ? ", " : "\n") + speed.value + " " + speed.unit + "/s"
    }
    return text
}

function formatLargeNumbers(number) {
    var steps = [
        { value: 1000000000000, symbol: "T+" },
        { value: 1000000000, symbol: "B+" },
        { value: 1000000, symbol: "M+" },
        { value: 1000, symbol: "K+" },
        { value: 1, symbol: "" }
    ]
    for (var i = 0; i < steps.length; ++i) {
        if (steps[i].value <= number)
            return Math.floor(number / steps[i].value) + steps[i].symbol
    }
    return "0"
}

function formatTime(seconds) {
    var hours = Math.floor(seconds / 3600)
    var minutes = Math.floor((seconds % 3600) / 60)
    var rest = seconds % 60
    return pad2(hours) + " : " + pad2(minutes) + " : " + pad2(rest)
}

function formatTimestampWithLocale(timestamp, localeName, includeSeconds) {
    var date = new Date(timestamp * 1000)
    var month = date.getMonth() + 1
    var day = date.getDate()
    var year = date.getFullYear()
    var time = pad2(date.getHours()) + ":" + pad2(date.getMinutes())
    if (includeSeconds === true)
        time += ":" + pad2(date.getSeconds())

    switch (localeName) {
    case "pt_BR":
        return date.toLocaleDateString(Qt.locale("pt_BR"), Locale.ShortFormat) + " - " + time
    case "ru_RU":
        return date.toLocaleDateString(Qt.locale("ru_RU"), Locale.ShortFormat) + " - " + time
    case "es_ES":
        return pad2(day) + "/" + pad2(month) + "/" + year + " - " + time
    case "zh_CN":
        return year + " 年 " + month + " 月 " + day + " 日 - " + time
    case "zh_TW":
        return year + "年" + month + "月" + day + "日 - " + time
    case "vi_VN":
        return time + ", ngày " + pad2(day) + " tháng " + pad2(month) + " năm " + year + " "
    default:
        return date.toLocaleDateString(Qt.locale("en_US"), Locale.ShortFormat) + " - " + time
    }
}

function getCategories(category) {
    var categories = {
        Game: qsTr("Game"),
        Browser: qsTr("Browser"),
        Voice: qsTr("Voice"),
        Launcher: qsTr("Launcher"),
        Streaming: qsTr("Streaming"),
        Emulator: qsTr("Emulator")
    }
    return Object.prototype.hasOwnProperty.call(categories, category) ? categories[category] : undefined
}

function getCurrentDateTime() {
    var now = new Date()
    return pad2(now.getDate()) + "/" + pad2(now.getMonth() + 1) + "/" + now.getFullYear() + " - "
            + pad2(now.getHours()) + ":" + pad2(now.getMinutes()) + ":" + pad2(now.getSeconds())
}

function getCurrentPage() {
    var names = {
        HomePage: "home",
        ConnectionPage: "connections",
        GamesLibrary: "library",
        Diagnostics: "diagnostics",
        GamePage: "game_page",
        PerformanceBoost: "fps_boost",
        MultiInternet: "multi_internet",
        TrafficShaper: "traffic_shaper",
        GeneralSettings: "settings",
        RegionSelection: "region_selection",
        Help: "help",
        CommunityServers: "CommunityServers"
    }
    var page = pagesLoader.currentPage
    return Object.prototype.hasOwnProperty.call(names, page) ? names[page] : undefined
}

function getDynamicPath(dynamicPath, source, medium, campaign, includePricingLoaded, promoCode) {
    // The inner query is the value of the portal's `path` parameter, hence written percent-encoded.
    var path = "/auth/sso?path=" + dynamicPath + "%3Futm_source%3D" + source + "%26utm_medium%3D" + medium
            + "%26utm_campaign%3D" + campaign
    if (promoCode !== undefined && promoCode !== null && promoCode !== "")
        path += "%26promocode%3D" + encodeURIComponent(promoCode)
    if (includePricingLoaded === true)
        path += "%26pricing_loaded%3D1"
    return path
}

function getFlickableHeight(pageElements, margin) {
    var height = 0
    for (var i = 0; i < pageElements.length; ++i) {
        if (pageElements[i].visible)
            height += pageElements[i].height
    }
    return height + margin
}

function getLocalizedOrdinalLabel(n) {
    n = Number(n)
    if (!n)
        return ""
    if (AppController.applicationLanguage === "en_US") {
        var lastTwo = n % 100
        if (lastTwo >= 11 && lastTwo <= 13)
            return n + "th"
        switch (n % 10) {
        case 1: return n + "st"
        case 2: return n + "nd"
        case 3: return n + "rd"
        default: return n + "th"
        }
    }
    return qsTr("interface_order_%1").arg(n)
}

function getPageName(currentItem) {
    var text = String(currentItem)
    var cut = text.indexOf("_")
    return cut < 0 ? text : text.substring(0, cut)
}

function getRegion(parameter, regions) {
    if (!regions)
        return ""
    var wanted = GamePageController.autoFsRegion
    for (var i = 0; i < regions.length; ++i) {
        if (regions[i] && regions[i].id == wanted)
            return regions[i][parameter]
    }
    return ""
}

function handleUserMessagesAction(action) {
    if (!action)
        return
    if (Object.prototype.hasOwnProperty.call(action, "event")) {
        var params = action.event_params
        if (!params || typeof params !== "object" || Object.keys(params).length === 0)
            params = {}
        AppController.track(action.event, params)
    }

    switch (action.type) {
    case "open_url":
        if (action.authenticated_path && action.authenticated_path !== "external") {
            var authPath = String(action.authenticated_path)
            var url = action.url === undefined || action.url === null ? "" : String(action.url)
            var query = url.indexOf("?")
            if (query >= 0)
                authPath += encodeURIComponent(url.substring(query))
            openAuthenticatedUrl(authPath, action.url)
        } else {
            openWebAddress(action.url)
        }
        break
    case "start_tutorial":
        if (action.tutorial !== "main")
            break
        if (typeof showInitialTutorialModal === "function")
            showInitialTutorialModal()
        else
            main.startTutorial("home_banner")
        break
    case "switch_page":
        var page = action.page
        var data = action.page_params
        if (page === "GamePage") {
            // A game page cannot be built without its app's data; only documents that can look it up offer this.
            if (typeof getPageParameters !== "function") {
                console.warn("Cannot open GamePage from here: no page parameters for app "
                             + (data ? data.appId : undefined))
                break
            }
            data = getPageParameters(data ? data.appId : undefined)
        }
        pagesLoader.navigate("views/" + page + "/" + page, page, data)
        break
    case "no_action":
        break
    default:
        console.warn("Unknown action type: " + action.type)
    }
}

function localizedImage(baseName) {
    return "qrc:/qt/qml/tarnova/content/assets/images/modals/" + baseName + "_" + AppController.applicationLanguage
            + ".png"
}

function openAuthenticatedUrl(authPath, fallBack) {
    if (!main.hideAuthSnackBar) {
        main.showToast(qsTr("Authenticating your access"), "success", 10, true, "",
                       qsTr("Please wait or <a href=\"%1\"> proceed without auto-login </a>").arg(fallBack),
                       "\uf08e")
    }

    // The user's token goes only to the portal API itself: a path that could name another host (no leading
    // slash, "//host", "@host") is not requested, and the public address is opened instead.
    var path = String(authPath === undefined || authPath === null ? "" : authPath)
    if (path.charAt(0) !== "/" || path.charAt(1) === "/" || path.indexOf("@") >= 0 || path.indexOf("\\") >= 0) {
        console.warn("Portal path refused: " + path)
        openWebAddress(fallBack)
        return
    }

    var endpoint = path.split("?")[0]
    var token = ProfileController.authToken
    var request = main.makeXMLHttpRequest()
    request.open("POST", AppController.getPortalApiBaseUrl() + path)
    request.setRequestHeader("accept", "application/json")
    request.setRequestHeader("Authorization", "Bearer " + token)
    main.fallbackUrl = fallBack
    main.timeoutTimer.start()

    request.onreadystatechange = function () {
        if (request.readyState !== XMLHttpRequest.DONE)
            return
        main.timeoutTimer.stop()
        var status = request.status
        if (status >= 200 && status <= 299) {
            var answer
            try {
                answer = JSON.parse(request.responseText)
            } catch (error) {
                console.log("Portal API answer is not JSON: " + error)
                openWebAddress(fallBack)
                return
            }
            if (answer && answer.url && String(answer.url) !== "" && isWebAddress(answer.url))
                openWebAddress(answer.url)
            else
                openWebAddress(fallBack)
        } else if (status >= 400 && status <= 599) {
            AppController.track("portal_api_request_error", {
                                    endpoint: endpoint,
                                    status: status,
                                    via_wscdn: AppController.isPortalApiViaWscdn(),
                                    error_type: "http"
                                })
            openWebAddress(fallBack)
        } else if (status !== 0) {
            openWebAddress(fallBack)
        }
        // Status 0: aborted by the time-out or failed; the error handler, if any, and the snack bar's link
        // are the way on.
    }
    request.onerror = function () {
        AppController.track("portal_api_request_error", {
                                endpoint: endpoint,
                                status: 0,
                                via_wscdn: AppController.isPortalApiViaWscdn(),
                                error_type: "network"
                            })
        main.timeoutTimer.stop()
        openWebAddress(fallBack)
    }
    request.send()
}
