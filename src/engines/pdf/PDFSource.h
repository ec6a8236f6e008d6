// qpdf's reads of a source PDF through a SourceFile: positioned reads of the
// descriptor the converter was handed (or of the file opened here), with a
// read-ahead window, since qpdf's parser asks for a few bytes at a time.
#pragma once

#include "SourceFile.h"

#include <qpdf/InputSource.hh>

#include <QByteArray>

#include <memory>
#include <string>

namespace PDFTools::detail {

class PDFSource final : public InputSource {
public:
    // A source over `file`, which must be open; `name` is what qpdf puts
    // in its messages.
    PDFSource(std::shared_ptr<const SourceFile> file, std::string name);

    // Opens `path` (through its registered descriptor, if any); null when
    // it cannot be read as a regular file.
    static std::shared_ptr<PDFSource> open(const QString& path);
    // Reads through `descriptor`, which stays with its owner; null as above.
    static std::shared_ptr<PDFSource> over(int descriptor, const QString& name);

    qpdf_offset_t findAndSkipNextEOL() override;
    std::string const& getName() const override { return name_; }
    qpdf_offset_t tell() override { return position_; }
    void seek(qpdf_offset_t offset, int whence) override;
    void rewind() override { position_ = 0; }
    size_t read(char* buffer, size_t length) override;
    void unreadCh(char ch) override;

private:
    std::shared_ptr<const SourceFile> file_;
    std::string name_;
    qpdf_offset_t position_ = 0;
    QByteArray window_;  // the bytes from windowStart_ on, read ahead
    qpdf_offset_t windowStart_ = 0;
};

}  // namespace PDFTools::detail
