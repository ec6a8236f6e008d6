// Choosing the images (ImagePlacements finds where they are drawn), then
// decoding, resampling and encoding them with libvips on worker threads:
// JPEG streams with shrink-on-load when the reduction allows it, Flate
// streams from qpdf's decoded data. qpdf objects are only touched on the
// calling thread.
#include "ImageReducer.h"

#include "ImageConverter.h"
#include "ImagePlacements.h"
#include "OutputNaming.h"
#include "PDFFile.h"
#include "ReduceFilter.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <vips/vips8>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

namespace PDFTools::detail {

namespace {

using vips::VImage;

// The one filter of a stream, if it has exactly one.
std::string onlyFilter(QPDFObjectHandle dict) {
    QPDFObjectHandle filter = dict.getKey("/Filter");
    if (filter.isArray() && filter.getArrayNItems() == 1)
        filter = filter.getArrayItem(0);
    return filter.isName() ? filter.getName() : std::string();
}

// The number of components of a colour space the filter handles, or 0.
int components(QPDFObjectHandle space) {
    if (space.isNameAndEquals("/DeviceGray"))
        return 1;
    if (space.isNameAndEquals("/DeviceRGB"))
        return 3;
    if (space.isArray() && space.getArrayNItems() == 2 &&
        space.getArrayItem(0).isNameAndEquals("/ICCBased") && space.getArrayItem(1).isStream()) {
        QPDFObjectHandle n = space.getArrayItem(1).getDict().getKey("/N");
        if (n.isInteger() && (n.getIntValue() == 1 || n.getIntValue() == 3))
            return static_cast<int>(n.getIntValue());
    }
    return 0;
}

struct Candidate {
    int width = 0, height = 0, bands = 0;
    bool jpeg = false;
    qint64 storedSize = 0;
};

std::optional<Candidate> candidate(QPDFObjectHandle image, const ReduceFilter& filter) {
    QPDFObjectHandle dict = image.getDict();
    for (const char* key : {"/ImageMask", "/Mask", "/SMask", "/Decode", "/SMaskInData"}) {
        QPDFObjectHandle value = dict.getKey(key);
        if (!value.isNull() && !(value.isBool() && !value.getBoolValue()) &&
            !(value.isInteger() && value.getIntValue() == 0))
            return std::nullopt;
    }
    if (!dict.getKey("/Width").isInteger() || !dict.getKey("/Height").isInteger() ||
        !dict.getKey("/BitsPerComponent").isInteger() ||
        dict.getKey("/BitsPerComponent").getIntValue() != 8) {
        return std::nullopt;
    }
    Candidate c;
    c.width = dict.getKey("/Width").getIntValueAsInt();
    c.height = dict.getKey("/Height").getIntValueAsInt();
    c.bands = components(dict.getKey("/ColorSpace"));
    const qint64 pixels = qint64(c.width) * c.height;
    if (c.bands == 0 || c.width < 1 || c.height < 1 || pixels < filter.minPixels ||
        pixels > ImageConverter::maxSourcePixels) {
        return std::nullopt;
    }
    const std::string kind = onlyFilter(dict);
    c.jpeg = kind == "/DCTDecode";
    if (c.jpeg && !dict.getKey("/DecodeParms").isNull())
        return std::nullopt;
    if (!c.jpeg && kind != "/FlateDecode")
        return std::nullopt;
    QPDFObjectHandle length = dict.getKey("/Length");
    c.storedSize = length.isInteger() ? length.getIntValue() : 0;
    return c;
}

struct BlobDeleter {
    void operator()(VipsBlob* blob) const { vips_area_unref(VIPS_AREA(blob)); }
};
using Blob = std::unique_ptr<VipsBlob, BlobDeleter>;

// One image on its way through the filter. qpdf fills in `data` and applies
// `jpeg` on the calling thread; libvips runs in between on a worker thread
// and touches nothing but `data` and `jpeg`.
struct Job {
    QPDFObjectHandle image;
    Candidate c;
    int width = 0, height = 0;  // after resampling
    qint64 storedSize = 0;
    std::shared_ptr<Buffer> data;
    std::optional<std::string> jpeg;
};

// The JPEG of the job's pixels at its new size, or nothing when the data do
// not decode to what the image's dictionary says.
std::optional<std::string> encode(const Job& job, const ReduceFilter& filter) {
    const Candidate& c = job.c;
    Blob blob;
    VImage pixels;
    if (c.jpeg) {
        blob.reset(vips_blob_new(nullptr, job.data->getBuffer(), job.data->getSize()));
        // Shrink-on-load: the decoder drops whole powers of two for free.
        int shrink = 1;
        while (shrink < 8 && job.width * shrink * 2 <= c.width &&
               job.height * shrink * 2 <= c.height)
            shrink *= 2;
        pixels = VImage::jpegload_buffer(
            blob.get(),
            VImage::option()->set("shrink", shrink)->set("access", VIPS_ACCESS_SEQUENTIAL));
        // libjpeg rounds a shrunk side up, libvips down (2339 / 2 is 1169).
        const auto shrunk = [shrink](int side, int got) {
            return got == side / shrink || got == (side + shrink - 1) / shrink;
        };
        if (pixels.format() != VIPS_FORMAT_UCHAR || pixels.bands() != c.bands ||
            !shrunk(c.width, pixels.width()) || !shrunk(c.height, pixels.height())) {
            return std::nullopt;
        }
    } else {
        const size_t size = size_t(c.width) * c.height * c.bands;
        if (job.data->getSize() < size)
            return std::nullopt;
        pixels = VImage::new_from_memory(job.data->getBuffer(), size, c.width, c.height, c.bands,
                                         VIPS_FORMAT_UCHAR);
    }
    if (pixels.width() != job.width || pixels.height() != job.height) {
        pixels = pixels.resize(double(job.width) / pixels.width(),
                               VImage::option()
                                   ->set("vscale", double(job.height) / pixels.height())
                                   ->set("kernel", VIPS_KERNEL_LINEAR));
    }
    if (pixels.width() != job.width || pixels.height() != job.height)
        return std::nullopt;
    pixels = pixels.copy(VImage::option()->set(
        "interpretation", c.bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB));
    Blob jpeg(pixels.jpegsave_buffer(VImage::option()
                                         ->set("Q", filter.jpegQuality)
                                         ->set("optimize_coding", true)
                                         ->set("strip", true)));
    size_t size = 0;
    const void* bytes = vips_blob_get(jpeg.get(), &size);
    return std::string(static_cast<const char*>(bytes), size);
}

// Encodes the jobs on up to `threads` threads, each taking the next job.
void encodeAll(std::vector<Job>& jobs, const ReduceFilter& filter, int threads) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < jobs.size(); i = next++) {
            try {
                jobs[i].jpeg = encode(jobs[i], filter);
            } catch (const std::exception&) {
                // Undecodable pixels (VError) or no memory: the image stays.
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads && size_t(t) < jobs.size(); ++t)
        pool.emplace_back(work);
    work();
    for (std::thread& thread : pool)
        thread.join();
    vips_error_clear();
}

// The job for an image drawn at `need` of its pixels, or nothing when the
// filter leaves it alone.
std::optional<Job> jobFor(QPDFObjectHandle image, double need, const ReduceFilter& filter) {
    const std::optional<Candidate> c = candidate(image, filter);
    if (!c)
        return std::nullopt;
    Job job;
    job.image = image;
    job.c = *c;
    const double scale = need * filter.downsampleThreshold >= 1 ? 1.0 : need;
    job.width = std::max(1, int(std::lround(c->width * scale)));
    job.height = std::max(1, int(std::lround(c->height * scale)));
    job.storedSize = c->storedSize;
    if (job.storedSize <= 0)
        job.storedSize = qint64(image.getRawStreamData()->getSize());
    const qint64 raw = qint64(c->width) * c->height * c->bands;
    if (!c->jpeg && scale == 1.0 && double(job.storedSize) * filter.losslessRatioLimit < raw)
        return std::nullopt;
    return job;
}

}  // namespace

void ImageOriginals::keep(QPDFObjectHandle image) {
    const QPDFObjGen id = image.getObjGen();
    if (copies_.find(id) == copies_.end())
        copies_.emplace(id, std::make_pair(image, image.copyStream()));
}

namespace {

// The stored data of a recorded copy, handed to qpdf whenever it reads the
// restored image (raw, as the source stored it).
class StoredData : public QPDFObjectHandle::StreamDataProvider {
public:
    explicit StoredData(QPDFObjectHandle copy) : copy_(std::move(copy)) {}
    void provideStreamData(QPDFObjGen const&, Pipeline* pipeline) override {
        copy_.pipeStreamData(pipeline, 0, qpdf_dl_none);
    }

private:
    QPDFObjectHandle copy_;
};

}  // namespace

void ImageOriginals::restore() {
    for (auto& [id, pair] : copies_) {
        auto& [image, copy] = pair;
        QPDFObjectHandle stored = copy.getDict();
        image.replaceStreamData(std::make_shared<StoredData>(copy), stored.getKey("/Filter"),
                                stored.getKey("/DecodeParms"));
        QPDFObjectHandle dict = image.getDict();
        dict.replaceKey("/Width", stored.getKey("/Width"));
        dict.replaceKey("/Height", stored.getKey("/Height"));
    }
}

Reduced reduceImages(QPDF& pdf, const ReduceFilter& filter, const CancelFlag* cancel,
                     ImageOriginals* originals) {
    // Worker threads each run one libvips pipeline; a JPEG decoder is
    // single-threaded, so images side by side use the cores best. Batches
    // bound the stream data held in memory at once.
    const int threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    const size_t batch = size_t(threads) * 2;
    const PixelNeeds needs = findPlacements(pdf, filter.targetDpi, cancel);
    Reduced reduced;
    auto it = needs.begin();
    while (it != needs.end()) {
        throwIfCancelled(cancel);
        std::vector<Job> jobs;
        for (; it != needs.end() && jobs.size() < batch; ++it) {
            try {
                std::optional<Job> job =
                    jobFor(pdf.getObjectByObjGen(it->first), it->second, filter);
                if (!job)
                    continue;
                job->data = job->c.jpeg ? job->image.getRawStreamData()
                                        : job->image.getStreamData(qpdf_dl_generalized);
                jobs.push_back(std::move(*job));
            } catch (const std::exception&) {
                // Stream data qpdf cannot read: the image stays as it is.
            }
        }
        encodeAll(jobs, filter, threads);
        for (Job& job : jobs) {
            if (!job.jpeg ||
                double(job.jpeg->size()) >= double(job.storedSize) * (1 - filter.minSaving))
                continue;
            if (originals)
                originals->keep(job.image);
            job.image.replaceStreamData(*job.jpeg, QPDFObjectHandle::newName("/DCTDecode"),
                                        QPDFObjectHandle::newNull());
            QPDFObjectHandle dict = job.image.getDict();
            dict.replaceKey("/Width", QPDFObjectHandle::newInteger(job.width));
            dict.replaceKey("/Height", QPDFObjectHandle::newInteger(job.height));
            ++reduced.images;
            reduced.bytes += qint64(job.jpeg->size());
        }
    }
    return reduced;
}

}  // namespace PDFTools::detail
