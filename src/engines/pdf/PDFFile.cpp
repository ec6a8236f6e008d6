// qpdf's documents are opened with recovery on and warnings suppressed (they
// are collected inside the QPDF object and dropped with it). Any exception
// while opening is a file that cannot be opened, except qpdf's password error.
#include "PDFFile.h"

#include "Lang.h"
#include "OutputNaming.h"
#include "PDFSource.h"
#include "SourceDescriptors.h"
#include "SourceFile.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qpdf/ClosedFileInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <vector>

namespace PDFTools::detail {

std::string nativePath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

std::unique_ptr<QPDF> newPdf() {
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    pdf->emptyPDF();
    return pdf;
}

std::unique_ptr<QPDF> openPdf(const QString& path, bool closeBetweenReads, LostContents* lost) {
    // qpdf would also accept a folder or a device and fail in odd ways later.
    if (!SourceFile(path).isOpen())
        throw OpenFailure{};
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    pdf->setAttemptRecovery(true);
    // A reading whose pages are all there but some of whose page contents
    // are lost, kept in case a reading with a new end finds no more. (qpdf
    // 12 drops the last object of a file that ends right after it, with no
    // table or trailer; given a new end it keeps it.)
    std::unique_ptr<QPDF> partial;
    LostContents partialLost;
    const auto opened = [lost](std::unique_ptr<QPDF> document, LostContents missing) {
        if (lost)
            *lost = std::move(missing);
        return document;
    };
    try {
        const std::string name = nativePath(path);
        bool found = false;
        LostContents missing;
        // A merge of many files opens each only while it reads it, unless
        // it was handed the file's descriptor, which stays open anyway.
        if (closeBetweenReads && SourceDescriptors::find(path) < 0) {
            auto source = std::make_shared<ClosedFileInputSource>(name.c_str());
            source->stayOpen(true);
            pdf->processInputSource(source);
            found = findAllPages(*pdf);
            if (found)
                missing = lostPageContents(*pdf);
            source->stayOpen(false);
        } else {
            std::shared_ptr<PDFSource> source = PDFSource::open(path);
            if (!source)
                throw OpenFailure{};
            pdf->processInputSource(source);
            found = findAllPages(*pdf);
            if (found)
                missing = lostPageContents(*pdf);
        }
        if (found && !missing.any())
            return opened(std::move(pdf), {});
        if (found) {
            partial = std::move(pdf);
            partialLost = std::move(missing);
        }
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password)
            throw OpenFailure{true};
    } catch (const std::exception&) {
    }
    // qpdf could not read the file, or its pages or their contents are short.
    if (std::unique_ptr<QPDF> recovered = openWithNewEnd(path)) {
        LostContents missing = lostPageContents(*recovered);
        if (!partial || missing.weight() < partialLost.weight())
            return opened(std::move(recovered), std::move(missing));
    }
    if (partial)
        return opened(std::move(partial), std::move(partialLost));
    throw OpenFailure{};
}

namespace {

qsizetype pageCountIn(const std::shared_ptr<PDFSource>& source) {
    try {
        if (!source)
            return -1;
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.setAttemptRecovery(false);
        pdf.processInputSource(source);
        return qsizetype(QPDFPageDocumentHelper(pdf).getAllPages().size());
    } catch (const std::exception&) {
        return -1;
    }
}

}  // namespace

qsizetype pageCountOf(const QString& path) {
    return pageCountIn(PDFSource::open(path));
}

qsizetype pageCountOf(int descriptor) {
    return pageCountIn(PDFSource::over(descriptor, QStringLiteral("output")));
}

std::unique_ptr<QPDF> openWritten(int descriptor) {
    std::shared_ptr<PDFSource> source = PDFSource::over(descriptor, QStringLiteral("output"));
    if (!source)
        throw OpenFailure{};
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    pdf->setAttemptRecovery(false);
    try {
        pdf->processInputSource(source);
        QPDFPageDocumentHelper(*pdf).getAllPages();
    } catch (const std::exception&) {
        throw OpenFailure{};
    }
    return pdf;
}

namespace {

// Where QPDFWriter's output goes: our own buffer and plain write() calls, each
// checked (qpdf's own file pipeline does not check its flush). A failed write
// is remembered rather than thrown, and what comes after it is dropped. Every
// few megabytes, and at the end, the kernel is asked to start writing the
// data to disk, so that the flush the no-replace writer does when publishing
// finds little left to do. qpdf calls finish() after every stream it writes,
// not only at the end: the buffer is written out only when full and by end(),
// which the writer calls once qpdf is done.
class FileSink : public Pipeline {
public:
    explicit FileSink(int fd) : Pipeline("output file", nullptr), fd_(fd) {
        buffer_.reserve(bufferSize);
    }
    void write(unsigned char const* data, size_t length) override {
        if (buffer_.size() + length > bufferSize)
            flush();
        if (length >= bufferSize)
            writeFully(data, length);
        else
            buffer_.insert(buffer_.end(), data, data + length);
    }
    void finish() override {}
    void end() {
        flush();
        startWriteback(0);
    }
    bool failed() const { return failed_; }
    qint64 written() const { return written_; }

private:
    static constexpr size_t bufferSize = 1 << 20;
    static constexpr qint64 writebackStep = 8 << 20;

    void flush() {
        writeFully(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    void writeFully(unsigned char const* data, size_t length) {
        while (length > 0 && !failed_) {
            const ssize_t n = ::write(fd_, data, std::min<size_t>(length, 1 << 30));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                failed_ = true;
                return;
            }
            data += n;
            length -= size_t(n);
            written_ += n;
        }
        startWriteback(writebackStep);
    }
    void startWriteback(qint64 atLeast) {
        if (!failed_ && written_ - writebackFrom_ > atLeast) {
            ::sync_file_range(fd_, writebackFrom_, written_ - writebackFrom_,
                              SYNC_FILE_RANGE_WRITE);
            writebackFrom_ = written_;
        }
    }

    int fd_;
    std::vector<unsigned char> buffer_;
    bool failed_ = false;
    qint64 written_ = 0;
    qint64 writebackFrom_ = 0;
};

// Has `fill` write into a sink over the empty file open at `fd` and checks
// what reached the disk; false on any failure.
bool fillThroughSink(int fd, const std::function<void(FileSink&)>& fill) {
    qint64 written = 0;
    try {
        FileSink sink(fd);
        fill(sink);
        sink.end();
        if (sink.failed())
            return false;
        written = sink.written();
    } catch (...) {
        return false;
    }
    struct stat st;
    return ::fstat(fd, &st) == 0 && st.st_size == written && written > 0;
}

void writeThroughSink(int fd, const std::function<void(FileSink&)>& fill) {
    if (!fillThroughSink(fd, fill))
        throw WriteFailure{};
}

// Opens `path` for writing and fills it as above.
void writeThroughSink(const QString& path, const std::function<void(FileSink&)>& fill) {
    const int fd = ::open(nativePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw WriteFailure{};
    const bool filled = fillThroughSink(fd, fill);
    // The close is checked: some file systems report write errors only there.
    if ((::close(fd) != 0 && errno != EINTR) || !filled)
        throw WriteFailure{};
}

template <typename Target>
void writePdfTo(QPDF& pdf, Target target, const std::function<void(QPDFWriter&)>& configure) {
    writeThroughSink(target, [&](FileSink& sink) {
        QPDFWriter writer(pdf);
        writer.setOutputPipeline(&sink);
        if (configure)
            configure(writer);
        writer.write();
    });
}

template <typename Target>
void writeBytesTo(const std::string& bytes, Target target) {
    writeThroughSink(target, [&](FileSink& sink) {
        sink.write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    });
}

}  // namespace

void writePdf(QPDF& pdf, const QString& path, const std::function<void(QPDFWriter&)>& configure) {
    writePdfTo(pdf, path, configure);
}

void writePdfBytes(const std::string& bytes, const QString& path) {
    writeBytesTo(bytes, path);
}

void writePdf(QPDF& pdf, int descriptor, const std::function<void(QPDFWriter&)>& configure) {
    writePdfTo(pdf, descriptor, configure);
}

void writePdfBytes(const std::string& bytes, int descriptor) {
    writeBytesTo(bytes, descriptor);
}

}  // namespace PDFTools::detail
