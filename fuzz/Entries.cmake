# The fuzz entry points as a library: linked by the libFuzzer programs of
# fuzz/CMakeLists.txt and by the test that replays fuzz/regressions, so both
# run exactly the same code. Included from either place, defined once.
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
# Global: the library is defined once but linked from two folders.
pkg_check_modules(TOVIRA_FUZZ_VIPS REQUIRED IMPORTED_TARGET GLOBAL vips-cpp)

add_library(tovira_fuzz_entries STATIC
    ${CMAKE_CURRENT_LIST_DIR}/CoreEntries.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EngineEntries.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FuzzEntries.cpp ${CMAKE_CURRENT_LIST_DIR}/FuzzEntries.h
    ${CMAKE_CURRENT_LIST_DIR}/FuzzSupport.cpp ${CMAKE_CURRENT_LIST_DIR}/FuzzSupport.h
    ${CMAKE_CURRENT_LIST_DIR}/UpdateEntries.cpp
)
target_include_directories(tovira_fuzz_entries PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tovira_fuzz_entries
    PUBLIC tovira_core
    PRIVATE tovira_update tovira_image_engine tovira_pdf_engine tovira_video_engine
            tovira_thumbnail_engine
            PkgConfig::TOVIRA_FUZZ_VIPS)
