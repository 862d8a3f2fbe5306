// The plug-in's help: pages installed beside the program, registered with GIMP as a help
// domain of its own, opened by the dialog's Help button and F1.
#pragma once

namespace shadowfx_gimp {

constexpr const char* kHelpId = "plug-in-shadowfx";

// Registers the help folder beside the program (help/, a page per language with
// gimp-help.xml); run while GIMP queries the plug-in.
void RegisterHelp();

}  // namespace shadowfx_gimp
