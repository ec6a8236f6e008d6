// Where each image of a PDF is drawn, and how large: the part of the
// "reduce file size" filter that decides how far an image may be brought down.
//
// Each page's contents go through qpdf's content parser, following the
// graphics state (q, Q, cm) to every Do, into form XObjects (their /Matrix
// applied, to a fixed depth, never into a form already open) and with the
// page's /UserUnit. Only pages whose resources hold XObjects are parsed, so
// text pages cost nothing. Images drawn only from annotation appearances,
// patterns or Type 3 fonts are not found and so are left alone.
#pragma once

#include "Cancel.h"

#include <qpdf/QPDFObjGen.hh>

#include <map>

class QPDF;

namespace PDFTools::detail {

// For each image drawn, the largest fraction of its stored pixels (across
// and down) that `targetDpi` needs at any of its placements: 0.5 for an
// image twice as dense as the target where it is shown largest.
using PixelNeeds = std::map<QPDFObjGen, double>;

// Throws ConvertError "Đã huỷ" when cancelled between pages; a page whose
// contents qpdf cannot parse adds what was found before the damage.
PixelNeeds findPlacements(QPDF& pdf, double targetDpi, const CancelFlag* cancel);

}  // namespace PDFTools::detail
