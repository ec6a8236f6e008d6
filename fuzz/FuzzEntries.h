// The entry points of the fuzz targets, one per parser or engine that reads
// untrusted bytes. Each takes one input, runs it through the program's own
// code and checks what must hold for every input (a table read back equals
// the table written, no file left behind after a failure, ...); a broken
// property aborts, as a crash would.
//
// The libFuzzer programs in this folder call them, and so does the test that
// replays the inputs kept in fuzz/regressions/<target>/, so a crash found once
// stays fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace FuzzEntries {

using Entry = void (*)(const std::uint8_t* data, std::size_t size);

struct Target {
    std::string_view name;  // also the folder name under fuzz/regressions
    Entry entry;
};

void stringsFile(const std::uint8_t* data, std::size_t size);
void printfFormat(const std::uint8_t* data, std::size_t size);
void updateFeed(const std::uint8_t* data, std::size_t size);
void feedSignature(const std::uint8_t* data, std::size_t size);
void feedUrl(const std::uint8_t* data, std::size_t size);
void imageConvert(const std::uint8_t* data, std::size_t size);
void pdfTools(const std::uint8_t* data, std::size_t size);
void videoProbe(const std::uint8_t* data, std::size_t size);
void videoThumbnail(const std::uint8_t* data, std::size_t size);

// Every target, by name.
std::span<const Target> targets();
// The target of that name, or nullptr.
const Target* target(std::string_view name);

}  // namespace FuzzEntries
