#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace zelvo {

// Process-wide registry of services by type. Three kinds of entry:
//  - eager singleton: registered already built;
//  - lazy singleton: built by its factory at the first lookup, then kept;
//  - factory: a new object on every lookup.
// Looking up a type that was never registered is a programming error and aborts.
class ServiceRegistry {
public:
    static ServiceRegistry& instance();

    template <typename T>
    void registerEager(std::shared_ptr<T> object)
    {
        auto& entry = put(typeid(T), Kind::Eager);
        entry.object = std::move(object);
    }

    template <typename T>
    void registerLazy(std::function<std::shared_ptr<T>()> factory)
    {
        auto& entry = put(typeid(T), Kind::Lazy);
        entry.factory = [f = std::move(factory)]() -> std::shared_ptr<void> { return f(); };
    }

    template <typename T>
    void registerFactory(std::function<std::shared_ptr<T>()> factory)
    {
        auto& entry = put(typeid(T), Kind::Factory);
        entry.factory = [f = std::move(factory)]() -> std::shared_ptr<void> { return f(); };
    }

    template <typename T>
    std::shared_ptr<T> get()
    {
        return std::static_pointer_cast<T>(lookup(typeid(T)));
    }

    // The singleton when it already exists; never builds a lazy one and never runs a factory.
    // For the end of the process, which must not start a service only to stop it.
    template <typename T>
    std::shared_ptr<T> existing() const
    {
        const auto it = m_entries.find(typeid(T));
        if (it == m_entries.end() || it->second.kind == Kind::Factory)
            return nullptr;
        return std::static_pointer_cast<T>(it->second.object);
    }

    template <typename T>
    bool isRegistered() const
    {
        return m_entries.count(typeid(T)) != 0;
    }

    // Forgets every entry. For tests, which build their own set of services.
    void reset();

private:
    enum class Kind { Eager, Lazy, Factory };
    struct Entry {
        Kind kind = Kind::Eager;
        std::shared_ptr<void> object;
        std::function<std::shared_ptr<void>()> factory;
    };

    Entry& put(std::type_index type, Kind kind);
    std::shared_ptr<void> lookup(std::type_index type);

    std::unordered_map<std::type_index, Entry> m_entries;
};

} // namespace zelvo
