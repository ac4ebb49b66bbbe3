#pragma once

// Framework internals shared by the component sources.

#include "Component/ClassID.h"
#include "Component/IClient.h"
#include "Component/IUnknown.h"
#include "Component/ServerInfo.h"

#include <string>

namespace Component::Detail {

// References handed over by CObjectTable::find / insert, per thread, until
// makeComponentInstance / makeComponentObject or release takes them.
void addHandOver(IUnknown* object);
bool takeHandOver(IUnknown* object);

// The factory registered under name matching the class id, or null.
IFactoryUnknown* findFactory(const char* name, const ClassID& classId);
// Removes the factory from every name.
void forgetFactory(IFactoryUnknown* factory);
// Drops the factory from the exit-time list.
void forgetExitFactory(IFactoryUnknown* factory);

// The owning client for a look-up, with a reference; null when refused.
IClient* obtainClient(const ClassID& classId, const ServerInfo& info);

// A copy of a record whose texts the copy owns.
struct LoginRecord {
    ServerInfo info{};
    std::string texts[9];
};

} // namespace Component::Detail
