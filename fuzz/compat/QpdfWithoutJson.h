// Forced into the PDF engine's sources in clang builds of the fuzz targets.
//
// qpdf 11.3's JSON.hh keeps a std::vector of its own class while that class
// is still incomplete; clang (14 and 16 alike) in C++20 mode instantiates the
// vector's constexpr destructor right there and refuses the header, where
// GCC, the normal compiler, accepts it. The PDF engine never uses qpdf's JSON
// type, only headers that name it in declarations, so its header is skipped
// (by its include guard) and the type is declared instead.
#pragma once

#define JSON_HH
class JSON;
