#pragma once

// The base library is its own shared object; libraries built with hidden
// visibility still have to see its classes and functions (and one type-info
// per interface, so that dynamic_cast works across shared objects).
#define FUNDUS_API __attribute__((visibility("default")))
