#pragma once

#include "Flumen/Export.h"

// Registers the maker of the RTSP client's decrypting adapter
// ("IClientEncryptCreater", class id "Local") once, however often called;
// also part of initFlumenComponentLibrary.
FLUMEN_API void initFlumenOXEncryptClientComponent();
