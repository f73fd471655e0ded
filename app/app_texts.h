#pragma once

// The program's own texts that its resources carry (the string table and the About
// box's caption), written once for the Windows program's resource script and the
// console programs, which have no resources. The resource compiler understands #define
// and nothing of C++, hence macros.

#define APPLICATION_TITLE_TEXT "Solenne/Brisa Update"
#define ABOUT_MENU_ENTRY_TEXT "&About Solenne/Brisa Update..."
#define ABOUT_BOX_CAPTION_TEXT "About TesselUpdate"
