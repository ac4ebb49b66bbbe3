#pragma once

#include <atomic>

#include "Fundus/Export.h"
#include "Fundus/Version.h"

namespace Component {

namespace Detail {
class CObjectTable;
}

// Base of every component interface. Operation table: destructor, destroy,
// getVersion, addRef, release, then the interface's own operations.
//
// Reference counting: a factory hands out objects without touching the
// count; the framework (makeComponentInstance / makeComponentObject, smart
// pointers) takes the caller's reference. The release that drops the last
// reference calls destroy(), never delete: a per-use object deletes itself
// there, a once-per-process object (function-local static) does nothing.
class FUNDUS_API IUnknown {
public:
    IUnknown() = default;
    // Copies carry no references and belong to no table.
    IUnknown(const IUnknown&) {}
    IUnknown& operator=(const IUnknown&) { return *this; }
    virtual ~IUnknown();

    virtual void destroy() = 0;
    virtual Fundus::CVersion getVersion() = 0;
    // Number of references after the change.
    virtual int addRef();
    virtual int release();

    int getRefCount() const { return m_refCount.load(); }

private:
    friend class Detail::CObjectTable;

    std::atomic<int> m_refCount{0};
    // The table holding this object, if any: its last release leaves the
    // table under the table's lock, so a look-up never answers a dying object.
    std::atomic<Detail::CObjectTable*> m_table{nullptr};
};

// Base of every factory: answers its class id and creates instances.
// Interface factories (I::IFactory) derive from it, add their create forms
// after these, and give a static iid() with the component name.
class FUNDUS_API IFactoryUnknown {
public:
    IFactoryUnknown() = default;
    IFactoryUnknown(const IFactoryUnknown&) = delete;
    IFactoryUnknown& operator=(const IFactoryUnknown&) = delete;
    // Leaves every registration (a destroyed factory is never looked up).
    virtual ~IFactoryUnknown();

    virtual const char* getClassID() = 0;
    // A new or shared instance; null when it cannot be had.
    virtual IUnknown* create() = 0;

    // Adds this factory under the component name. Several factories may share
    // a name (told apart by class id); a second factory with the same name and
    // class id is kept behind the first and used only once the first leaves.
    bool registerFactory(const char* name);
    bool unregisterFactory(const char* name);
};

} // namespace Component
