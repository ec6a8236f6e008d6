// The three PDF operations: the order of their checks, the names of what they
// write and every message. The qpdf and libvips work lives in PDFFile,
// PageCopy, ImagePage and ImageReducer.
//
// Every output is written through the no-replace writer: a merged or
// compressed file goes to its pending file (in the converter, the one the
// program made and handed over), written and read back only through its
// descriptor, and is published under its final name only once qpdf
// finished and the write was checked; split pages go into a hidden temporary folder that is
// published as a whole. Under a size limit, writes are measured in memory
// (SizeLimit.h) and the one kept goes through the same temporary file.
#include "PDFTools.h"

#include "ImageConverter.h"
#include "ImagePage.h"
#include "ImageReducer.h"
#include "Lang.h"
#include "Navigation.h"
#include "OutputNaming.h"
#include "PDFFile.h"
#include "PageCopy.h"
#include "ReduceFilter.h"
#include "SafeOutput.h"
#include "SizeLimit.h"
#include "SourceFile.h"
#include "Types.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <qpdf/PDFVersion.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace PDFTools {

using namespace detail;

namespace {

// Above this many PDF inputs, a merge opens each file only while reading it.
constexpr int maxOpenSources = 100;

std::mutex filterPathLock;
QString filterPathOverride;  // guarded by filterPathLock

ConvertError cannotWrite() {
    return ConvertError(L("Không ghi được PDF"));
}

using Configure = std::function<void(QPDFWriter&)>;

// Has `write` fill `out` (empty) through its descriptor and checks that the
// file written opens and holds `pages` pages.
void fillPending(PendingOutput& out, qsizetype pages, const std::function<void(int)>& write) {
    try {
        write(out.descriptor());
        if (pageCountOf(out.descriptor()) != pages)
            throw cannotWrite();
    } catch (const WriteFailure&) {
        throw cannotWrite();
    } catch (const ConvertError&) {
        throw cannotWrite();
    }
}

// Has `write` fill a temporary file for `to` and returns it unpublished, once
// the file written opens and holds `pages` pages. The file is written and
// read back only through its descriptor: in the converter it is the one the
// program handed over, in a folder the converter has no right to open.
PendingOutput writePendingWith(const QUrl& to, qsizetype pages,
                               const std::function<void(int)>& write) {
    std::optional<PendingOutput> out;
    try {
        out.emplace(PendingOutput::forDestination(to));
    } catch (const ConvertError&) {
        throw cannotWrite();
    }
    fillPending(*out, pages, write);
    return std::move(*out);
}

// Writes `pdf` to a temporary file for `to` as writePendingWith does.
PendingOutput writePending(QPDF& pdf, const QUrl& to, qsizetype pages, const Configure& configure) {
    return writePendingWith(to, pages, [&](int fd) { writePdf(pdf, fd, configure); });
}

// Writes a PDF measured in memory to a temporary file for `to`.
PendingOutput writePending(const Measured& written, const QUrl& to, qsizetype pages) {
    return writePendingWith(to, pages, [&](int fd) { writePdfBytes(written.bytes, fd); });
}

// The size of what was written to `out`.
qint64 sizeOf(const PendingOutput& out) {
    struct stat st {};
    if (::fstat(out.descriptor(), &st) != 0)
        throw cannotWrite();
    return st.st_size;
}

// `configure` followed by the filter's lossless packing: streams decoded
// where qpdf can and compressed again, object streams, as the filter file
// says. (qpdf writes only the objects the document still reaches.)
Configure packed(const ReduceFilter& filter, const Configure& configure) {
    return [filter, configure](QPDFWriter& writer) {
        if (configure)
            configure(writer);
        writer.setCompressStreams(true);
        writer.setDecodeLevel(qpdf_dl_generalized);
        writer.setRecompressFlate(filter.recompressFlate);
        writer.setObjectStreamMode(filter.objectStreams ? qpdf_o_generate : qpdf_o_preserve);
    };
}

ReduceFilter loadFilter() {
    const std::optional<ReduceFilter> filter = loadReduceFilter(filterFilePath());
    if (!filter)
        throw ConvertError(L("Máy không có bộ lọc nén PDF"));
    return *filter;
}

// The failure of a size limit that no step meets.
ConvertError tooLarge(qint64 smallest) {
    return ConvertError(
        L("Không thể nén PDF xuống dưới giới hạn: nhỏ nhất được %@", formatBytes(smallest)));
}

// Tells that images were brought down to `step` to fit the limit.
void warnReduced(const ReduceFilter& step, ConvertWarnings* warnings) {
    warn(warnings,
         L("Ảnh trong PDF được giảm còn %d dpi, chất lượng %d%% để vừa giới hạn dung lượng",
           qRound(step.targetDpi), step.jpegQuality));
}

// The message for a PDF source that cannot be used: named by `name` for an
// input of a merge, "PDF" for the one source of a split or compress (empty
// `name`).
ConvertError unusable(const OpenFailure& failure, const QString& name) {
    if (name.isEmpty()) {
        return ConvertError(failure.locked ? L("PDF có mật khẩu, hãy mở khoá trước")
                                           : L("Không mở được PDF"));
    }
    return ConvertError(failure.locked ? L("%@ có mật khẩu, hãy mở khoá trước", name)
                                       : L("Không mở được %@", name));
}

// The page numbers of a warning: a long run of damaged pages is cut short.
QString pageList(const std::vector<long long>& pages) {
    constexpr size_t shown = 10;
    QStringList numbers;
    for (size_t i = 0; i < std::min(pages.size(), shown); ++i)
        numbers << QString::number(pages[i]);
    if (pages.size() > shown)
        numbers << QStringLiteral("…");
    return numbers.join(QStringLiteral(", "));
}

// Tells which pages of a source come out blank; `name` as for unusable().
void warnLostPages(const LostContents& lost, const QString& name, ConvertWarnings* warnings) {
    if (!lost.any())
        return;
    QString text;
    if (lost.unknown)
        text = L("Một số trang ra trắng vì nội dung bị hỏng");
    else if (lost.pages.size() == 1)
        text = L("Trang %@ ra trắng vì nội dung bị hỏng", pageList(lost.pages));
    else
        text = L("Các trang %@ ra trắng vì nội dung bị hỏng", pageList(lost.pages));
    warn(warnings, name.isEmpty() ? text : name + QStringLiteral(": ") + text);
}

// Opens a PDF source as openPdf does, or fails with its message; pages that
// come out blank are told in `warnings`.
std::unique_ptr<QPDF> openSource(const QString& path, const QString& name,
                                 ConvertWarnings* warnings, bool closeBetweenReads = false) {
    try {
        LostContents lost;
        std::unique_ptr<QPDF> pdf = openPdf(path, closeBetweenReads, &lost);
        warnLostPages(lost, name, warnings);
        return pdf;
    } catch (const OpenFailure& failure) {
        throw unusable(failure, name);
    }
}

// Writer settings that keep the encryption and permissions of a source that
// opened without a password; without them qpdf writes a new document (a
// split page) in the clear.
void keepProtection(QPDFWriter& writer, QPDF& source) {
    if (source.isEncrypted())
        writer.copyEncryptionParameters(source);
}

QUrl publish(PendingOutput& out) {
    try {
        return out.publish();
    } catch (const ConvertError&) {
        throw cannotWrite();
    }
}

// Writes a merge within `maxBytes`: as without a limit when that fits, else
// packed losslessly, else with its images reduced as far as needed.
PendingOutput writeMergeWithin(QPDF& out, const QUrl& to, qsizetype pages, const Configure& plain,
                               qint64 maxBytes, const CancelFlag* cancel,
                               ConvertWarnings* warnings) {
    const Measured written = measure(out, maxBytes, plain);
    if (written.fits())
        return writePending(written, to, pages);
    const ReduceFilter filter = loadFilter();
    const Configure lossless = packed(filter, plain);
    throwIfCancelled(cancel);
    // The packed merge goes to a file, not to memory: the image steps read it
    // back, so that every step starts from images stored in a file
    // (ImageOriginals), not from the merge's copies of its sources' streams.
    PendingOutput packedFile = writePending(out, to, pages, lossless);
    const qint64 packedSize = sizeOf(packedFile);
    if (packedSize <= maxBytes)
        return packedFile;
    std::unique_ptr<QPDF> reread;
    try {
        reread = openWritten(packedFile.descriptor());
    } catch (const OpenFailure&) {
        throw cannotWrite();
    }
    const std::vector<ReduceFilter> steps = limitSteps(filter);
    ImageFit fit = fitImages(*reread, steps, maxBytes, lossless, cancel);
    if (!fit.step)
        throw tooLarge(std::min({written.size, packedSize, fit.smallest}));
    // Any reduction is news in a merge, which otherwise keeps every pixel.
    warnReduced(steps[*fit.step], warnings);
    throwIfCancelled(cancel);
    // The step kept is whole in memory: the packed file is read no more and
    // takes its place, so that one output file serves the whole merge.
    reread.reset();
    try {
        packedFile.restart();
    } catch (const ConvertError&) {
        throw cannotWrite();
    }
    fillPending(packedFile, pages, [&](int fd) { writePdfBytes(fit.written.bytes, fd); });
    return packedFile;
}

}  // namespace

QUrl merge(const QList<QUrl>& inputs, const QUrl& to, const CancelFlag* cancel,
           ConvertWarnings* warnings, qint64 maxBytes) {
    // The kind of a file is read from its first bytes: once per input.
    std::vector<FileKind> kinds;
    kinds.reserve(size_t(inputs.size()));
    int pdfInputs = 0;
    for (const QUrl& input : inputs) {
        kinds.push_back(fileKindFor(input));
        pdfInputs += kinds.back() == FileKind::pdf ? 1 : 0;
    }

    std::unique_ptr<QPDF> out = newPdf();
    PageCopier copier(*out);
    NavigationMerger navigation(*out);
    // qpdf reads a copied page's streams from its source while writing.
    std::vector<std::unique_ptr<QPDF>> sources;
    PDFVersion version(1, 3);
    qsizetype pages = 0;
    try {
        for (qsizetype i = 0; i < inputs.size(); ++i) {
            throwIfCancelled(cancel);
            const QUrl& input = inputs[i];
            const QString name = input.fileName();
            const QString path = input.toLocalFile();
            switch (kinds[size_t(i)]) {
                case FileKind::image:
                    ImageConverter::checkPixelLimit(input);
                    try {
                        appendImagePage(*out, path, cancel);
                        ++pages;
                    } catch (const ImageUnreadable&) {
                        throwIfCancelled(cancel);
                        throw ConvertError(L("Không đọc được ảnh %@", name));
                    }
                    break;
                case FileKind::pdf: {
                    std::unique_ptr<QPDF> source =
                        openSource(path, name, warnings, pdfInputs > maxOpenSources);
                    try {
                        if (!navigation.add(*source, copier.appendAll(*source, cancel))) {
                            warn(warnings, L("Không giữ được mục lục và liên kết trong %@", name));
                        }
                    } catch (const PageNotCopied& page) {
                        throw ConvertError(
                            L("Không chép được trang %d của %@", page.index + 1, name));
                    }
                    // One output cannot carry the passwords of several
                    // sources; it is written without any.
                    if (source->isEncrypted()) {
                        warn(warnings,
                             L("Bản gộp không giữ mật khẩu chủ và quyền hạn của %@", name));
                    }
                    pages += qsizetype(QPDFPageDocumentHelper(*source).getAllPages().size());
                    version.updateIfGreater(source->getVersionAsPDFVersion());
                    sources.push_back(std::move(source));
                    break;
                }
                case FileKind::video:
                case FileKind::other:
                    throw ConvertError(L("%@ không phải PDF hay ảnh", name));
            }
        }
        navigation.finish();
        if (pages == 0 || qsizetype(QPDFPageDocumentHelper(*out).getAllPages().size()) != pages)
            throw cannotWrite();
        throwIfCancelled(cancel);
        const Configure plain = [&version](QPDFWriter& writer) {
            writer.setMinimumPDFVersion(version);
        };
        PendingOutput pending =
            maxBytes > 0 ? writeMergeWithin(*out, to, pages, plain, maxBytes, cancel, warnings)
                         : writePending(*out, to, pages, plain);
        throwIfCancelled(cancel);
        return publish(pending);
    } catch (const ConvertError&) {
        throw;
    } catch (const std::exception&) {
        throw cannotWrite();
    }
}

QUrl split(const QUrl& source, const QUrl& into, const CancelFlag* cancel,
           ConvertWarnings* warnings) {
    std::unique_ptr<QPDF> pdf = openSource(source.toLocalFile(), {}, warnings);
    const QString base = baseName(source);
    // The pages' folder is made with any missing folders above it (the
    // output folder may have been moved away during the batch); when that
    // fails, the pending folder reports it.
    QDir().mkpath(into.toLocalFile());
    PendingFolder folder(into, pagesFolderName(source));

    const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(*pdf).getAllPages();
    const int count = int(pages.size());
    const int width = int(QString::number(count).size());
    if (count > 0)
        keepOnlyUsedResources(*pdf);
    QPDFAcroFormDocumentHelper forms(*pdf);
    const PDFVersion version = pdf->getVersionAsPDFVersion();

    int failures = 0;
    for (int i = 0; i < count; ++i) {
        throwIfCancelled(cancel);
        const QString number = QStringLiteral("%1").arg(i + 1, width, 10, QLatin1Char('0'));
        const QString name = L("%1$@ - trang %2$@", base, number) + QStringLiteral(".pdf");
        // Each page is written through a descriptor of its new file: in the
        // converter, the program makes the file and hands it over.
        int fd = -1;
        try {
            fd = folder.createFile(name);
        } catch (const ConvertError&) {
            ++failures;
            continue;
        }
        try {
            std::unique_ptr<QPDF> one = newPdf();
            PageCopier(*one).appendOne(pages[i], forms);
            dropLinksLeavingPage(
                *pdf, pages[i].getObjectHandle(),
                QPDFPageDocumentHelper(*one).getAllPages().back().getObjectHandle());
            writePdf(*one, fd, [&version, &pdf](QPDFWriter& writer) {
                writer.setMinimumPDFVersion(version);
                keepProtection(writer, *pdf);
            });
            if (pageCountOf(fd) != 1)
                throw WriteFailure{};
            // The close is checked: some file systems report write errors
            // only there.
            if (::close(std::exchange(fd, -1)) != 0 && errno != EINTR)
                throw WriteFailure{};
        } catch (const ConvertError&) {
            folder.dropFile(name, fd);
            throw;
        } catch (...) {
            ++failures;
            folder.dropFile(name, fd);
        }
    }
    throwIfCancelled(cancel);
    const QUrl published = folder.publish();
    if (failures > 0) {
        throw ConvertError(L("Không tách được %d trang. Các trang còn lại nằm trong thư mục %@.",
                             failures, published.fileName()));
    }
    return published;
}

std::optional<Compressed> compress(const QUrl& source, const QUrl& to, const CancelFlag* cancel,
                                   ConvertWarnings* warnings, qint64 maxBytes) {
    std::unique_ptr<QPDF> pdf = openSource(source.toLocalFile(), {}, warnings);
    // The size to beat is read as soon as the source is open: read after the
    // work, a source removed meanwhile would count 0 bytes and every result
    // as not smaller.
    const qint64 before = SourceFile(source.toLocalFile()).size();
    if (before < 0)
        throw unusable(OpenFailure{}, {});
    const ReduceFilter filter = loadFilter();

    try {
        const auto pages = qsizetype(QPDFPageDocumentHelper(*pdf).getAllPages().size());
        const Configure configure =
            packed(filter, [&pdf](QPDFWriter& writer) { keepProtection(writer, *pdf); });
        // A source within the limit is compressed as without one: the result
        // is kept only when smaller, so it fits too.
        if (maxBytes > 0 && before > maxBytes) {
            const std::vector<ReduceFilter> steps = limitSteps(filter);
            const ImageFit fit = fitImages(*pdf, steps, maxBytes, configure, cancel);
            if (!fit.step)
                throw tooLarge(fit.smallest);
            const ReduceFilter& step = steps[*fit.step];
            if (*fit.step > 0)
                warnReduced(step, warnings);
            throwIfCancelled(cancel);
            PendingOutput pending = writePending(fit.written, to, pages);
            const qint64 after = sizeOf(pending);
            throwIfCancelled(cancel);
            return Compressed{publish(pending), after, qRound(step.targetDpi), step.jpegQuality};
        }
        reduceImages(*pdf, filter, cancel);
        throwIfCancelled(cancel);
        PendingOutput pending = writePending(*pdf, to, pages, configure);
        const qint64 after = sizeOf(pending);
        if (after >= before)
            return std::nullopt;  // the pending file goes with `pending`
        throwIfCancelled(cancel);
        return Compressed{publish(pending), after, qRound(filter.targetDpi), filter.jpegQuality};
    } catch (const ConvertError&) {
        throw;
    } catch (const std::exception&) {
        throw cannotWrite();
    }
}

QString filterFilePath() {
    {
        const std::lock_guard hold(filterPathLock);
        if (!filterPathOverride.isEmpty())
            return filterPathOverride;
    }
    return defaultFilterPath();
}

void setFilterFilePath(const QString& path) {
    const std::lock_guard hold(filterPathLock);
    filterPathOverride = path;
}

}  // namespace PDFTools
