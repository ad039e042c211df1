.pragma library

// The family names of the fonts that the module ships, kept in one place. The icon families and the display
// family are our own names for fonts derived from free fonts (see fonts/README.md); "Ubuntu" and "Inter"
// keep their own names. Files are under qrc:/qt/qml/tarnova/content/fonts/.
var ubuntu = "Ubuntu"
var inter = "Inter"

// The extended display face, one family per weight as screens name them.
var displayLight = "Tarnova Display Light"
var display = "Tarnova Display"
var displayBold = "Tarnova Display Bold"
var displayUltraBold = "Tarnova Display UltraBold"

// Icon fonts: glyphs are private-use code points.
var iconsSolid = "Tarnova Icons Solid"
var iconsRegular = "Tarnova Icons Regular"
var iconsBrands = "Tarnova Icons Brands"
var iconsCustom = "Tarnova Icons Custom"

// Font files by family, for the window's font loaders (paths relative to content/).
var files = [
    "fonts/Ubuntu-Regular.ttf", "fonts/Ubuntu-Light.ttf", "fonts/Ubuntu-Medium.ttf", "fonts/Ubuntu-Bold.ttf",
    "fonts/TarnovaDisplay-Light.ttf", "fonts/TarnovaDisplay-Regular.ttf", "fonts/TarnovaDisplay-Bold.ttf",
    "fonts/TarnovaDisplay-UltraBold.ttf",
    "fonts/TarnovaIcons-Solid.ttf", "fonts/TarnovaIcons-Regular.ttf", "fonts/TarnovaIcons-Brands.ttf",
    "fonts/TarnovaIcons-Custom.ttf"
]
