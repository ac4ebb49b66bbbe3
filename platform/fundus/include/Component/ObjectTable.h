#pragma once

#include <vector>

#include "Component/IUnknown.h"
#include "Fundus/Export.h"
#include "Fundus/Mutex.h"

namespace Component::Detail {

class CClientRegistry;

// A key to look a component object up by: the test whether an object's key
// equals the held key.
class FUNDUS_API key_base {
public:
    virtual ~key_base();
    virtual bool equal(IUnknown* object) const = 0;
};

// Key K for objects of class T: an object matches when it is a T and its
// getKey() compares equal to the held key.
template <class T, class K>
class key_wrapper : public key_base {
public:
    explicit key_wrapper(const K& key) : m_key(key) {}

    bool equal(IUnknown* object) const override
    {
        const T* typed = dynamic_cast<const T*>(object);
        return typed && typed->getKey() == m_key;
    }

    const K& getKey() const { return m_key; }

private:
    K m_key;
};

// Objects shared by key (for example one live source per URL and
// credentials). The table does not keep its objects alive: an object stays
// findable while any holder keeps a reference and leaves the table, under
// the table's lock, with its last release, so find never answers an object
// after that release.
//
// find and insert hand one reference to the caller along with the object;
// makeComponentInstance / makeComponentObject on the same thread take that
// reference over (they add none), or the caller gives it back with release.
// Lock the table around find + insert to make look-up and insertion one
// step; the lock is recursive, so find and insert also work unlocked.
class FUNDUS_API CObjectTable {
public:
    CObjectTable();
    // Objects still inside are let go (they outlive the table on their own).
    ~CObjectTable();

    CObjectTable(const CObjectTable&) = delete;
    CObjectTable& operator=(const CObjectTable&) = delete;

    void lock();
    void unlock();

    // The first object whose key matches, or null.
    IUnknown* find(const key_base& key);
    // Adds an object (false when null or already in a table).
    bool insert(IUnknown* object);
    // Takes an object out without touching its references.
    bool remove(IUnknown* object);
    int size();

private:
    friend class Component::IUnknown;
    friend class CClientRegistry;
    // Called with the lock held by the object's last release.
    void eraseLocked(IUnknown* object);
    // insert without handing a reference over.
    bool insertQuietly(IUnknown* object);

    Fundus::CRecursiveMutex m_mutex;
    std::vector<IUnknown*> m_objects;
};

} // namespace Component::Detail
