# The program's product version, taken apart for those who use it: the Windows version
# record and manifest (app/solenne_brisa_update_win32.rc.in and .exe.manifest) and the
# version compiled into the POSIX build (app/version_record_posix.cpp). Its one source
# is the VERSION of project() in the top CMakeLists.txt; no number is written here.
set(TESSEL_VERSION_DOTTED ${TesselUpdate_VERSION})
set(TESSEL_VERSION_1 ${TesselUpdate_VERSION_MAJOR})
set(TESSEL_VERSION_2 ${TesselUpdate_VERSION_MINOR})
set(TESSEL_VERSION_3 ${TesselUpdate_VERSION_PATCH})
set(TESSEL_VERSION_4 ${TesselUpdate_VERSION_TWEAK})

# A version record holds four 16-bit words.
foreach(component "${TESSEL_VERSION_1}" "${TESSEL_VERSION_2}" "${TESSEL_VERSION_3}" "${TESSEL_VERSION_4}")
    if(component STREQUAL "" OR component GREATER 65535)
        message(FATAL_ERROR "Product version \"${TesselUpdate_VERSION}\": project() needs four components "
                            "of at most 65535 each")
    endif()
endforeach()
