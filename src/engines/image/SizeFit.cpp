// The search for the best file under a size limit (see SizeFit.h): two
// ladders searched one after the other, qualities at one size and long
// edges at the lowest quality, each by a bracket whose next try is the
// highest step predicted to fit.
//
// Predictions: along the qualities, from the mosaic's sizes at the same
// qualities (a quarter of a megapixel of tiles encodes in a fiftieth of the
// time of a 12-megapixel photo), scaled by the area and corrected by the nearest
// measured file; without a mosaic (pictures under about 4 megapixels, fast
// to encode anyway), by the line through the two nearest measured files in
// log(bytes). Along the long edges, by a power of the edge through the two
// nearest measured files (a file shrinks a little slower than its area,
// as a smaller picture packs more detail in each pixel).
#include "SizeFit.h"

#include "FitCoder.h"
#include "HeifQuality.h"
#include "Lang.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace SizeFit {
namespace {

// Each step of the long edge keeps 95 %: the file shrinks by about 9 % a
// step, so the one that fits is seldom far under the limit.
constexpr double edgeStep = 0.95;
// The mosaic: 16 x 16 tiles of 32 pixels, a quarter of a megapixel, 2 % of
// a 12-megapixel photo. The file's sizes are read off it relative to a
// measured file, and its shape along the qualities is that of the picture.
constexpr int mosaicSide = 16;
constexpr int mosaicTile = 32;
// A prediction this far above the limit is taken as a file too large.
constexpr double clearlyOver = 1.5;
// A prediction this far above the limit is likely enough not to fit that
// work for the next size may start before the file tells (the mosaic's
// predictions miss by a few per cent).
constexpr double likelyOver = 1.04;

// How ln(bytes) grows a step up the quality ladder until the picture's
// own files tell: about 3 % a JPEG quality step, and about 15 % a step of
// x265's CRF (two of libheif's quality) at the qualities searched.
double defaultSlope(ImageFormat format) {
    return format == ImageFormat::heic ? 0.14 : 0.03;
}
// How ln(bytes) grows with ln(long edge) until two files tell.
constexpr double defaultEdgePower = 1.8;

// One ladder's bracket: steps up to `fit` fit (its file kept), steps from
// `over` up do not. Sizes measured, and estimated for steps not made, are
// kept for the predictions.
class Ladder {
public:
    Ladder(int count, qint64 limit) : over_(count), limit_(limit) {}

    bool open() const { return over_ - fit_ > 1; }
    int fit() const { return fit_; }
    int over() const { return over_; }
    QByteArray& file() { return file_; }
    const std::map<int, qint64>& sizes() const { return sizes_; }

    // The highest step within the bracket predicted to fit, else its
    // lowest. `predict` grows with the step.
    int next(const std::function<double(int)>& predict) const {
        int low = fit_ + 1;
        int high = over_ - 1;
        if (predict(low) > double(limit_))
            return low;
        while (low < high) {
            const int middle = (low + high + 1) / 2;
            if (predict(middle) <= double(limit_))
                low = middle;
            else
                high = middle - 1;
        }
        return low;
    }

    void record(int step, QByteArray file) {
        sizes_[step] = file.size();
        estimated_.erase(step);
        if (file.size() <= limit_) {
            fit_ = step;
            file_ = std::move(file);
        } else {
            over_ = std::min(over_, step);
        }
    }
    // A step known not to fit without its file here: `bytes` is its size,
    // measured elsewhere or estimated.
    void assumeOver(int step, qint64 bytes, bool measured = false) {
        sizes_[step] = bytes;
        if (measured)
            estimated_.erase(step);
        else
            estimated_.insert(step);
        over_ = std::min(over_, step);
    }
    bool measured(int step) const { return sizes_.count(step) && !estimated_.count(step); }

    // The known sizes, the measured ones before the estimates, each the
    // nearest to `step` first.
    std::vector<std::pair<int, qint64>> nearest(int step) const {
        std::vector<std::pair<int, qint64>> points(sizes_.begin(), sizes_.end());
        std::sort(points.begin(), points.end(), [&](const auto& a, const auto& b) {
            const bool aMeasured = measured(a.first);
            if (aMeasured != measured(b.first))
                return aMeasured;
            return std::abs(a.first - step) < std::abs(b.first - step);
        });
        return points;
    }

private:
    int fit_ = -1;
    int over_;
    qint64 limit_;
    QByteArray file_;
    std::map<int, qint64> sizes_;
    std::set<int> estimated_;  // steps whose size is an estimate
};

// One step of the quality ladder.
struct Rung {
    int quality = 0;  // the encoder's
    int chroma = 0;   // HEIC's chroma offset (HeifEncoding::encode)
};

// The quality ladder, lowest first: every JPEG quality from the lowest to
// the chosen one; for HEIC every second libheif quality (one step of x265's
// CRF, 12 to 20 % of the file) down from `heifTop`, the one chosen for the
// photo, to `heifLowest`, the one measured on it for JPEG's lowest quality;
// PNG's one lossless file.
std::vector<Rung> qualityLadder(ImageFormat format, int quality, int heifTop, int heifLowest) {
    if (format == ImageFormat::png)
        return {Rung{}};
    const bool heic = format == ImageFormat::heic;
    const int top = heic ? heifTop : quality;
    const int lowest = std::min(top, heic ? heifLowest : lowestQuality);
    std::vector<Rung> ladder;
    for (int q = top; q > lowest; q -= heic ? 2 : 1)
        ladder.push_back({q, 0});
    ladder.push_back({lowest, 0});
    std::reverse(ladder.begin(), ladder.end());
    return ladder;
}

// The long edges tried, smallest first, ending with the picture's own:
// 95 % steps down from it, the last one smallestEdge.
std::vector<int> edgeLadder(int longEdge) {
    std::vector<int> edges{longEdge};
    for (double edge = longEdge * edgeStep; edges.back() > smallestEdge; edge *= edgeStep)
        edges.push_back(std::max(smallestEdge, int(std::lround(edge))));
    std::reverse(edges.begin(), edges.end());
    return edges;
}

// Where the quality search at one size ended.
struct AtSize {
    std::optional<int> step;  // the highest quality step that fits
    QByteArray file;          // its file
    int over = 0;             // the lowest step that does not fit
    qint64 overBytes = 0;     // its size, 0 when not made
    qint64 lowestBytes = 0;   // the lowest step's size, measured or predicted
    bool lowestMeasured = false;
};

// The highest step of `qualities` whose file of `coder` fits. A lowest step
// that the mosaic says is clearly too large is assumed so, not made.
// `lowestFile`, when given, is the lowest step's file, known to fit;
// `lowestGuess`, when above 0, an estimate of its size from files of the
// picture at other sizes, which guides the first try better than the
// mosaic's area alone. `lowestPredictedOver`, when given, is called as the
// lowest step's file is about to be made, predicted likely not to fit.
AtSize searchQualities(const FitCoder& coder, ImageFormat format,
                       const std::vector<Rung>& qualities, qint64 limit, int& attempts,
                       QByteArray lowestFile = {}, double lowestGuess = 0,
                       const std::function<void()>& lowestPredictedOver = {}) {
    const int count = int(qualities.size());
    Ladder ladder(count, limit);
    const bool lowestKnown = !lowestFile.isEmpty();
    if (lowestKnown)
        ladder.record(0, std::move(lowestFile));

    // Nothing to choose between, nothing to predict.
    const std::optional<FitCoder> mosaic =
        ladder.open() ? coder.mosaic(mosaicSide, mosaicTile) : std::nullopt;
    std::map<int, double> mosaicBytes;
    double overhead = 0;
    double area = 1;
    if (mosaic) {
        overhead = double(coder.corner().encode(qualities.front().quality).size());
        area = double(coder.pixels()) / double(mosaic->pixels());
    }
    // The mosaic's picture bytes at a step, without what every file carries.
    const auto sampled = [&](int step) {
        auto found = mosaicBytes.find(step);
        if (found == mosaicBytes.end()) {
            const double bytes =
                double(mosaic->encode(qualities[step].quality, qualities[step].chroma).size());
            found = mosaicBytes.emplace(step, std::max(bytes - overhead, 1.0)).first;
        }
        return found->second;
    };
    const auto predict = [&](int step) -> double {
        const auto points = ladder.nearest(step);
        if (mosaic) {
            double scale = area;
            if (!points.empty()) {
                const auto& [at, bytes] = points.front();
                scale = std::max(double(bytes) - overhead, 1.0) / sampled(at);
            } else if (lowestGuess > 0) {
                scale = std::max(lowestGuess - overhead, 1.0) / sampled(0);
            }
            return overhead + sampled(step) * scale;
        }
        // Nothing made nor guessed yet: the chosen quality is tried first.
        if (points.empty())
            return lowestGuess * std::exp(defaultSlope(format) * step);
        double slope = defaultSlope(format);
        if (points.size() >= 2 && points[0].first != points[1].first) {
            slope = std::log(double(points[0].second) / double(points[1].second)) /
                    double(points[0].first - points[1].first);
            slope = std::clamp(slope, 0.002, 0.5);
        }
        return double(points.front().second) * std::exp(slope * (step - points.front().first));
    };

    if (mosaic && !lowestKnown && predict(0) > clearlyOver * double(limit))
        ladder.assumeOver(0, qint64(predict(0)));
    while (ladder.open()) {
        const int step = ladder.next(predict);
        if (step == 0 && lowestPredictedOver && predict(0) > likelyOver * double(limit))
            lowestPredictedOver();
        ++attempts;
        ladder.record(step, coder.encode(qualities[step].quality, qualities[step].chroma));
    }
    AtSize result;
    result.over = ladder.over();
    result.overBytes = ladder.sizes().count(result.over) ? ladder.sizes().at(result.over) : 0;
    result.lowestBytes = ladder.sizes().count(0) ? ladder.sizes().at(0) : qint64(predict(0));
    result.lowestMeasured = ladder.measured(0);
    if (ladder.fit() >= 0) {
        result.step = ladder.fit();
        result.file = std::move(ladder.file());
    }
    return result;
}

// HEIC between two steps of CRF, where the lower one fits at `file` and
// `over` does not: `over` with its chroma coarser (by 1 to 12 steps of QP)
// when that fits and uses more of the limit, so that the file comes within
// 10 % of the limit. Chroma is a share of the file that differs much between
// pictures (a few per cent of a clean photo, a third of coloured grain), so
// the offset is found by measuring: the size falls about linearly with it,
// and the offset that meets the limit on the line through the two nearest
// files is tried, three files at most.
void fillWithChroma(const FitCoder& coder, Rung over, qint64 overSize, qint64 limit,
                    QByteArray& file, Rung& rung, int& attempts) {
    constexpr int coarsest = 12;
    constexpr double enough = 0.9;
    int fits = coarsest + 1;  // the finest offset known to fit
    int tooLarge = 0;         // the coarsest offset known not to fit (0: `over` itself)
    double overBytes = double(overSize);
    double fitsBytes = 0;
    for (int tries = 0; tries < 3 && fits - tooLarge > 1; ++tries) {
        if (double(file.size()) >= enough * double(limit))
            return;
        int offset = (tooLarge + std::min(fits, coarsest)) / 2 + 1;
        if (overBytes > 0 && fitsBytes > 0) {
            const double t = (overBytes - double(limit)) / (overBytes - fitsBytes);
            offset = tooLarge + int(std::ceil(t * (std::min(fits, coarsest) - tooLarge)));
        }
        offset = std::clamp(offset, tooLarge + 1, std::min(fits, coarsest + 1) - 1);
        if (offset > coarsest)
            return;
        QByteArray candidate = coder.encode(over.quality, offset);
        ++attempts;
        if (candidate.size() > limit) {
            tooLarge = offset;
            overBytes = double(candidate.size());
            continue;
        }
        fits = offset;
        fitsBytes = double(candidate.size());
        if (candidate.size() > file.size()) {
            file = std::move(candidate);
            rung = {over.quality, offset};
        }
    }
}

Fitted fitted(QByteArray file, const FitCoder& coder, Rung rung, bool shrunk, int attempts) {
    return {std::move(file),
            coder.image(),
            coder.image().width(),
            coder.image().height(),
            rung.quality,
            rung.chroma,
            shrunk,
            attempts};
}

// The file kept where the quality search at the size of `coder` ended, one
// step fitting: for HEIC with the gap to the step above filled with coarser
// chroma.
Fitted best(AtSize at, const FitCoder& coder, ImageFormat format,
            const std::vector<Rung>& qualities, qint64 limit, bool shrunk, int& attempts) {
    Rung rung = qualities[*at.step];
    if (format == ImageFormat::heic && at.overBytes > 0)
        fillWithChroma(coder, qualities[at.over], at.overBytes, limit, at.file, rung, attempts);
    return fitted(std::move(at.file), coder, rung, shrunk, attempts);
}

}  // namespace

ConvertError tooLarge(qint64 maxBytes) {
    return ConvertError(L("Không thể làm ảnh nhỏ hơn %@", formatBytes(maxBytes)));
}

Fitted fit(const vips::VImage& image, ImageFormat format, int quality, qint64 maxBytes,
           const CancelFlag* cancel) {
    const bool heic = format == ImageFormat::heic;
    const FitCoder whole(image, format, heic ? std::optional<int>(quality) : std::nullopt, cancel);
    // HEIC's lowest quality is JPEG's lowest on this picture, measured as
    // the top is; a chosen quality below it is the whole ladder.
    int heifLowest = whole.chosenHeifQuality();
    if (heic && quality > lowestQuality)
        heifLowest = whole.measuredHeifQuality(lowestQuality);
    const std::vector<Rung> qualities =
        qualityLadder(format, quality, whole.chosenHeifQuality(), heifLowest);
    int attempts = 0;

    // At the chosen size, the highest quality that fits. When the lowest
    // quality is about to be made there, predicted likely not to fit
    // (though not by far: that one is not made), the picture is reduced
    // one step of the long edge meanwhile, the step tried first when a
    // photo misses by a little: JPEG's encoder keeps one core busy, and
    // the reduction takes the other. It serves that step only. An unused
    // one is still waited for, before `whole`, whose pixels it reads, goes
    // away; its failure then tells nothing about the file kept.
    const std::vector<int> edges = edgeLadder(whole.longEdge());
    std::future<FitCoder> early;
    const int earlyEdge = edges.size() >= 2 ? edges[edges.size() - 2] : 0;
    const auto reduceEarly = [&] {
        if (heic || whole.longEdge() <= smallestEdge || std::thread::hardware_concurrency() < 2)
            return;
        // Work ahead only: when it cannot start (no second image, no
        // thread), the step is reduced when it comes.
        try {
            early = std::async(std::launch::async, [aside = whole.aside(), earlyEdge] {
                return aside.reduced(earlyEdge);
            });
        } catch (const std::exception&) {
        }
    };
    AtSize full = searchQualities(whole, format, qualities, maxBytes, attempts, {}, 0, reduceEarly);
    if (full.step)
        return best(std::move(full), whole, format, qualities, maxBytes, false, attempts);
    if (whole.longEdge() <= smallestEdge)
        throw tooLarge(maxBytes);

    // The largest long edge at which the lowest quality fits. The picture's
    // own edge, the top step, does not.
    const int top = int(edges.size()) - 1;
    Ladder ladder(top + 1, maxBytes);
    ladder.assumeOver(top, full.lowestBytes, full.lowestMeasured);
    const auto predict = [&](int step) {
        const auto points = ladder.nearest(step);
        const auto& [at, bytes] = points.front();
        double power = defaultEdgePower;
        if (points.size() >= 2 && ladder.measured(points[1].first)) {
            const auto& [other, otherBytes] = points[1];
            power = std::log(double(bytes) / double(otherBytes)) /
                    std::log(double(edges[at]) / double(edges[other]));
            power = std::clamp(power, 1.0, 2.5);
        }
        return double(bytes) * std::pow(double(edges[step]) / double(edges[at]), power);
    };
    // A reduction reads every pixel of its source, so a smaller size is
    // reduced from the first smaller picture made when that is larger than
    // it. Only from that one: every further resampling would soften the
    // picture a little more.
    std::shared_ptr<const FitCoder> first;
    std::shared_ptr<const FitCoder> kept;
    int reductions = 0;
    int fromWhole = 0;
    const auto counted = [&](Fitted result) {
        result.reductions = reductions;
        result.fromWhole = fromWhole;
        return result;
    };
    while (ladder.open()) {
        const int step = ladder.next(predict);
        const bool reducedEarly = early.valid() && edges[step] == earlyEdge;
        const bool fromFirst = !reducedEarly && first && first->longEdge() > edges[step];
        const auto smaller = std::make_shared<const FitCoder>(
            reducedEarly ? early.get() : (fromFirst ? *first : whole).reduced(edges[step]));
        ++reductions;
        fromWhole += fromFirst ? 0 : 1;
        if (!first)
            first = smaller;
        if (step + 1 == ladder.over()) {
            // The step below one that does not fit: if the lowest quality
            // fits here, this is the size kept, so its quality search runs
            // at once; a file at any quality that fits shows that the
            // lowest does, which saves making the lowest one first.
            AtSize at =
                searchQualities(*smaller, format, qualities, maxBytes, attempts, {}, predict(step));
            if (at.step)
                return counted(
                    best(std::move(at), *smaller, format, qualities, maxBytes, true, attempts));
            ladder.assumeOver(step, at.lowestBytes, at.lowestMeasured);
            continue;
        }
        ++attempts;
        ladder.record(step, smaller->encode(qualities.front().quality));
        if (ladder.fit() == step)
            kept = smaller;
    }
    if (!kept)
        throw tooLarge(maxBytes);
    // At the size kept, the highest quality that fits: the lowest one left
    // up to a step of the long edge, about 9 % of the file, unused.
    AtSize reduced =
        searchQualities(*kept, format, qualities, maxBytes, attempts, std::move(ladder.file()));
    return counted(best(std::move(reduced), *kept, format, qualities, maxBytes, true, attempts));
}

}  // namespace SizeFit
