import QtQuick

// Stands for the main window's page loader `pagesLoader`: records each navigation and shows its page name.
Item {
    property string currentPage: ""
    property var navigations: []
    property int goBacks: 0

    function navigate(pageSource, pageName, data, popLast) {
        navigations = navigations.concat([{ pageSource: pageSource, pageName: pageName, data: data, popLast: popLast }])
        currentPage = pageName
    }

    function goBack() {
        goBacks++
    }
}
