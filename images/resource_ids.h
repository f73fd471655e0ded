#pragma once

// The resource ids of the packed images the program carries (RT_RCDATA), written once
// for all who need them: the C++ code (resource_source.h makes typed constants of
// them), the Windows resource script (through app/resource_win32.h) and the build,
// which packs and records each image under its id (images/resources/CMakeLists.txt
// reads the numbers from this file). The resource compiler understands #define and
// nothing of C++, hence macros, and nothing else belongs here; the build expects each
// id as one line "#define IDR_PACKED_<KIND> <number>".

#define IDR_PACKED_APPLICATION 169
#define IDR_PACKED_BOOT 170
#define IDR_PACKED_PICTURE 171
