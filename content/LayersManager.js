.pragma library

// Stacking order of the main window's layers: whichever component creates a layer, these keep the side bar
// under alerts, alerts under pop-ups, pop-ups under full-window covers, all of them under the blur, and the
// window border on top of everything.
var sidebarNavbarZ = 10
var alertZ = 20
var popupZ = 30
var coverZ = 40
var blurZ = 90
var appBorderZ = 100
