// The engines of this build: libvips for images, qpdf for PDFs, FFmpeg for
// videos, each called in the process itself.
#pragma once

#include "Engines.h"

// Also starts the image library; call once on the main thread before any
// batch runs.
Engines realEngines();
