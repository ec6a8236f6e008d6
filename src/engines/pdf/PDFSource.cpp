#include "PDFSource.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace PDFTools::detail {

namespace {

// Reads smaller than this are served from a window of this size.
constexpr qint64 windowSize = 64 * 1024;

}  // namespace

PDFSource::PDFSource(std::shared_ptr<const SourceFile> file, std::string name)
    : file_(std::move(file)), name_(std::move(name)) {}

std::shared_ptr<PDFSource> PDFSource::open(const QString& path) {
    auto file = std::make_shared<const SourceFile>(path);
    if (!file->isOpen())
        return nullptr;
    return std::make_shared<PDFSource>(std::move(file), QFile::encodeName(path).toStdString());
}

std::shared_ptr<PDFSource> PDFSource::over(int descriptor, const QString& name) {
    auto file = std::make_shared<const SourceFile>(descriptor, name);
    if (!file->isOpen())
        return nullptr;
    return std::make_shared<PDFSource>(std::move(file), QFile::encodeName(name).toStdString());
}

void PDFSource::seek(qpdf_offset_t offset, int whence) {
    qpdf_offset_t to = offset;
    if (whence == SEEK_CUR)
        to += position_;
    else if (whence == SEEK_END)
        to += file_->size();
    else if (whence != SEEK_SET)
        throw std::logic_error("PDFSource: unknown seek origin");
    if (to < 0)
        throw std::runtime_error(name_ + ": seek before the start of the file");
    position_ = to;
}

size_t PDFSource::read(char* buffer, size_t length) {
    last_offset = position_;
    const qpdf_offset_t inWindow = position_ - windowStart_;
    if (inWindow < 0 || inWindow + qint64(length) > window_.size()) {
        if (qint64(length) >= windowSize) {
            const qint64 got = file_->readAt(buffer, qint64(length), position_);
            if (got < 0)
                throw std::runtime_error(name_ + ": read error");
            position_ += got;
            return size_t(got);
        }
        window_.resize(windowSize);
        const qint64 got = file_->readAt(window_.data(), windowSize, position_);
        if (got < 0) {
            window_.clear();
            throw std::runtime_error(name_ + ": read error");
        }
        window_.truncate(qsizetype(got));
        windowStart_ = position_;
    }
    const qint64 start = position_ - windowStart_;
    const qint64 count = std::min<qint64>(qint64(length), window_.size() - start);
    if (count <= 0)
        return 0;
    std::memcpy(buffer, window_.constData() + start, size_t(count));
    position_ += count;
    return size_t(count);
}

void PDFSource::unreadCh(char) {
    if (position_ > 0)
        --position_;
}

qpdf_offset_t PDFSource::findAndSkipNextEOL() {
    // The offset of the next end of line; reading goes on after every \r
    // and \n that follow it. At the end of the file, the file's length.
    char chunk[4096];
    while (true) {
        const qpdf_offset_t at = position_;
        const size_t count = read(chunk, sizeof chunk);
        if (count == 0)
            return position_;
        const char* end = chunk + count;
        const char* eol = std::find_if(static_cast<const char*>(chunk), end,
                                       [](char c) { return c == '\r' || c == '\n'; });
        if (eol == end)
            continue;
        const qpdf_offset_t found = at + (eol - chunk);
        position_ = found + 1;
        char c = 0;
        while (read(&c, 1) == 1) {
            if (c != '\r' && c != '\n') {
                unreadCh(c);
                break;
            }
        }
        return found;
    }
}

}  // namespace PDFTools::detail
