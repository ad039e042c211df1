.pragma library

// The first object under `item` (children, resources and the parts of controls) whose objectName is `name`.
function child(item, name) {
    if (!item)
        return null
    var seen = []
    var queue = [item]
    while (queue.length > 0) {
        var current = queue.shift()
        if (!current || seen.indexOf(current) !== -1)
            continue
        seen.push(current)
        if (current !== item && current.objectName === name)
            return current
        var lists = [current.children, current.resources, current.data]
        for (var l = 0; l < lists.length; ++l) {
            var list = lists[l]
            if (!list)
                continue
            for (var i = 0; i < list.length; ++i)
                queue.push(list[i])
        }
        var parts = ["contentItem", "background", "indicator", "popup", "header", "footer"]
        for (var p = 0; p < parts.length; ++p) {
            try {
                if (current[parts[p]] && typeof current[parts[p]] === "object")
                    queue.push(current[parts[p]])
            } catch (e) {}
        }
    }
    return null
}
