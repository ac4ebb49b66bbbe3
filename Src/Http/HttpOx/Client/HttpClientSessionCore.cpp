#include "Http/HttpOx/Client/HttpClientSessionImpl.h"
