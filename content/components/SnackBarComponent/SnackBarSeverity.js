.pragma library

// What a snack bar or toast of each severity looks like: main colour (icon, countdown), background colour and
// the glyph of the solid icon font. Anything that is not one of the four severities looks like "info".
var styles = {
    "success": { iconColor: "#22EBA3", bgColor: "#0C211D", iconSource: "\uf00c" },
    "warning": { iconColor: "#EB8322", bgColor: "#22180F", iconSource: "\uf06a" },
    "error": { iconColor: "#EB8322", bgColor: "#211810", iconSource: "\uf057" },
    "info": { iconColor: "#4083FF", bgColor: "#101826", iconSource: "\uf05a" }
}

// The look of a severity; a non-empty customIcon replaces the severity's glyph.
function styleOf(severity, customIcon) {
    var style = styles.hasOwnProperty(severity) ? styles[severity] : styles["info"]
    return {
        iconColor: style.iconColor,
        bgColor: style.bgColor,
        iconSource: (customIcon !== undefined && customIcon !== null && customIcon !== "") ? customIcon : style.iconSource
    }
}
