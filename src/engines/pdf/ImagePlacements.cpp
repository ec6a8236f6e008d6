// The graphics state followed here is the transformation matrix only; clips,
// colours and text do not change how large an image is shown.
#include "ImagePlacements.h"

#include "PDFFile.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cmath>
#include <optional>
#include <set>
#include <vector>

namespace PDFTools::detail {

namespace {

// Page contents run at depth 0, so forms are followed at most twelve levels deep.
constexpr int maxFormDepth = 12;

// A PDF transformation matrix [a b c d e f].
struct Matrix {
    // The defaults are the identity, which a form without a usable /Matrix keeps.
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    // this followed by `outer`: what `cm` with this matrix does to `outer`.
    Matrix then(const Matrix& o) const {
        // For example, [100 0 0 50 10 20] followed by an outer scale of 2 gives [200 0 0 100 20
        // 40]: the offset is scaled as well.
        return {a * o.a + b * o.c, a * o.b + b * o.d,       c * o.a + d * o.c,
                c * o.b + d * o.d, e * o.a + f * o.c + o.e, e * o.b + f * o.d + o.f};
    }
};

// Gives nothing unless there are exactly six numbers, so a malformed matrix leaves the caller's
// current one as it was.
std::optional<Matrix> matrixFrom(const std::vector<QPDFObjectHandle>& values) {
    if (values.size() != 6)
        return std::nullopt;
    double m[6];
    for (size_t i = 0; i < 6; ++i) {
        QPDFObjectHandle v = values[i];
        if (!v.isNumber())
            return std::nullopt;
        m[i] = v.getNumericValue();
    }
    return Matrix{m[0], m[1], m[2], m[3], m[4], m[5]};
}

// Receives a content stream object by object and keeps the matrix up to date. Each form gets a
// finder of its own, so an unbalanced q or Q inside it cannot disturb the matrix of the stream
// that draws it; the results and the set of open forms are shared by reference.
class PlacementFinder : public QPDFObjectHandle::ParserCallbacks {
public:
    PlacementFinder(PixelNeeds& needs, double targetDpi, QPDFObjectHandle resources, Matrix ctm,
                    std::set<QPDFObjGen>& openForms, int depth)
        : needs_(needs),
          targetDpi_(targetDpi),
          resources_(resources),
          ctm_(ctm),
          openForms_(openForms),
          depth_(depth) {}

    void handleObject(QPDFObjectHandle object) override {
        // Operands come before their operator in a content stream, so they are collected until it
        // arrives.
        if (!object.isOperator()) {
            operands_.push_back(object);
            return;
        }
        const std::string op = object.getOperatorValue();
        if (op == "q") {
            saved_.push_back(ctm_);
        } else if (op == "Q") {
            // A Q without a matching q is ignored and the matrix stays.
            if (!saved_.empty()) {
                ctm_ = saved_.back();
                saved_.pop_back();
            }
        } else if (op == "cm") {
            // The new matrix applies first and the old one after it; the other way round, offsets
            // would not be scaled.
            if (auto m = matrixFrom(operands_))
                ctm_ = m->then(ctm_);
        } else if (op == "Do" && operands_.size() == 1 && operands_[0].isName()) {
            draw(operands_[0].getName());
        }
        // Cleared after operators that are not handled too, or their operands would be counted
        // with those of the next cm or Do.
        operands_.clear();
    }
    void handleEOF() override {}

private:
    void draw(const std::string& name) {
        if (!resources_.isDictionary())
            return;
        QPDFObjectHandle xobjects = resources_.getKey("/XObject");
        if (!xobjects.isDictionary())
            return;
        QPDFObjectHandle xobject = xobjects.getKey(name);
        if (!xobject.isStream())
            return;
        QPDFObjectHandle dict = xobject.getDict();
        // The depth is tested before the insert, so a form refused for its depth is not left in
        // the set. An insert that finds the form already there means that it draws itself,
        // directly or through another form, and it is skipped.
        if (dict.getKey("/Subtype").isNameAndEquals("/Image")) {
            record(xobject);
        } else if (dict.getKey("/Subtype").isNameAndEquals("/Form") && depth_ < maxFormDepth &&
                   openForms_.insert(xobject.getObjGen()).second) {
            Matrix form;
            if (auto m = matrixFrom(dict.getKey("/Matrix").isArray()
                                        ? dict.getKey("/Matrix").getArrayAsVector()
                                        : std::vector<QPDFObjectHandle>{}))
                form = *m;
            QPDFObjectHandle resources = dict.getKey("/Resources");
            // A form without resources of its own looks names up in those of the stream that draws
            // it. Its /Matrix applies before the matrix in force at the Do.
            PlacementFinder inner(needs_, targetDpi_,
                                  resources.isDictionary() ? resources : resources_,
                                  form.then(ctm_), openForms_, depth_ + 1);
            try {
                xobject.parseAsContents(&inner);
            } catch (const std::exception&) {
                // A form qpdf cannot parse: its images stay unmeasured.
            }
            // Reached after a parse error as well. Once closed, the form can be drawn again
            // elsewhere, perhaps larger, and is measured again.
            openForms_.erase(xobject.getObjGen());
        }
    }

    void record(QPDFObjectHandle image) {
        QPDFObjectHandle dict = image.getDict();
        if (!dict.getKey("/Width").isInteger() || !dict.getKey("/Height").isInteger())
            return;
        const double width = dict.getKey("/Width").getIntValue();
        const double height = dict.getKey("/Height").getIntValue();
        // Both are divisors below.
        if (width < 1 || height < 1)
            return;
        // The unit square's sides, in points, as the image is shown.
        const double across = std::hypot(ctm_.a, ctm_.b);
        // The unit vectors map to (a, b) and (c, d), so their lengths give the shown size even
        // when the image is rotated.
        const double down = std::hypot(ctm_.c, ctm_.d);
        // The share of its pixels that the image needs at the target resolution, for the more
        // demanding side. An image 3000 pixels wide shown 360 points wide at 150 dpi needs 360 /
        // 72 * 150 = 750 of them, or 0.25; above 1 it has fewer than the target asks for.
        const double need =
            std::max(across / 72 * targetDpi_ / width, down / 72 * targetDpi_ / height);
        // A new entry starts at 0. An image drawn several times, on one page or many, keeps its
        // largest need.
        double& known = needs_[image.getObjGen()];
        known = std::max(known, need);
    }

    PixelNeeds& needs_;
    double targetDpi_;
    QPDFObjectHandle resources_;
    Matrix ctm_;
    std::vector<Matrix> saved_;
    std::vector<QPDFObjectHandle> operands_;
    std::set<QPDFObjGen>& openForms_;
    int depth_;
};

}  // namespace

// Images that were never reached or could not be measured have no entry in the result.
PixelNeeds findPlacements(QPDF& pdf, double targetDpi, const CancelFlag* cancel) {
    PixelNeeds needs;
    std::set<QPDFObjGen> openForms;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        // Outside the try blocks, so a cancellation leaves the function instead of passing for
        // damaged contents.
        throwIfCancelled(cancel);
        // Finds resources inherited from the page tree too; false asks for no private copy, as
        // they are only read.
        QPDFObjectHandle resources = page.getAttribute("/Resources", false);
        if (!resources.isDictionary() || !resources.getKey("/XObject").isDictionary() ||
            resources.getKey("/XObject").getKeys().empty()) {
            continue;
        }
        Matrix start;
        QPDFObjectHandle unit = page.getObjectHandle().getKey("/UserUnit");
        // /UserUnit enlarges the page's unit: with 2, an image drawn 100 units wide measures 200
        // points.
        if (unit.isNumber() && unit.getNumericValue() > 0)
            start.a = start.d = unit.getNumericValue();
        PlacementFinder finder(needs, targetDpi, resources, start, openForms, 0);
        try {
            page.parseContents(&finder);
        } catch (const std::exception&) {
            // Damaged contents: whatever was found before the damage counts.
        }
    }
    return needs;
}

}  // namespace PDFTools::detail
