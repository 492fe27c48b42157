/*
 * Maps each type to one entry and hands out its object as an untyped pointer, which the header's
 * templates cast back.
 */
#include "base/ServiceRegistry.h"

#include <QtGlobal>

namespace zelvo {

ServiceRegistry& ServiceRegistry::instance()
{
    static ServiceRegistry registry;
    return registry;
}

void ServiceRegistry::reset()
{
    m_entries.clear();
}

ServiceRegistry::Entry& ServiceRegistry::put(std::type_index type, Kind kind)
{
    Entry& entry = m_entries[type];
    // Registering a type again starts from a blank entry, dropping the old object and factory.
    entry = Entry{};
    entry.kind = kind;
    return entry;
}

std::shared_ptr<void> ServiceRegistry::lookup(std::type_index type)
{
    auto it = m_entries.find(type);
    if (it == m_entries.end())
        qFatal("ServiceRegistry: no service registered for %s", type.name());
    Entry& entry = it->second;
    switch (entry.kind) {
    case Kind::Eager:
        return entry.object;
    case Kind::Lazy:
        // A factory that returns null is run again at the next lookup.
        if (!entry.object)
            entry.object = entry.factory();
        return entry.object;
    case Kind::Factory:
        return entry.factory();
    }
    Q_UNREACHABLE();
}

} // namespace zelvo
