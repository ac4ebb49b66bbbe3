#pragma once

#include "Flumen/Export.h"

// Exports the host calls to turn on fMP4: each registers the fMP4 stream
// component "Flumen.Fmp4StreamComponent" (class id "Local") once; the HLS
// fMP4 stores and the streamed fMP4 store join the same exports.
FLUMEN_API void initFlumenFmp4SegmentsComponent();
FLUMEN_API void initFlumenFmp4trkSegmentsComponent();
