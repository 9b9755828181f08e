/*
 * Declares the JSON node interface through which callers read, write, parse and serialize
 * documents without naming the JSON library behind it. Writes return a wrapper on the node they
 * created.
 */
#pragma once

#include <memory>
#include <string>

namespace KsvLibrary::Serialization {

// A handle on one node of a JSON document. Every wrapper derived from another shares its
// document; values handed in as other wrappers are copied. Members are addressed by key on
// object nodes only; arrays are only appended to.
class IJsonWrapper {
public:
    virtual ~IJsonWrapper() = default;

    // In NlohmannJsonWrapper an absent key gives null instead of creating the member, and a node
    // that is not an object is refused with XJsonError.
    virtual std::shared_ptr<IJsonWrapper> TryGet(std::string const& key) = 0;
    virtual std::shared_ptr<IJsonWrapper const> TryGet(std::string const& key) const = 0;

    // Results come back through out parameters. A node of another type is refused with XJsonError,
    // and for the integer forms NlohmannJsonWrapper truncates a floating node toward zero.
    virtual void GetAs(bool& out) const = 0;
    virtual void GetAs(long& out) const = 0;
    virtual void GetAs(unsigned long& out) const = 0;
    virtual void GetAs(double& out) const = 0;
    virtual void GetAs(std::string& out) const = 0;

    // Each Set creates or overwrites the member at key and returns a wrapper on that member that
    // shares the document.
    virtual std::shared_ptr<IJsonWrapper> Set(std::string const& key, std::string const& value) = 0;
    virtual std::shared_ptr<IJsonWrapper> Set(std::string const& key, char const* value) = 0;
    virtual std::shared_ptr<IJsonWrapper> Set(std::string const& key, long value) = 0;
    virtual std::shared_ptr<IJsonWrapper> Set(std::string const& key, unsigned long value) = 0;
    virtual std::shared_ptr<IJsonWrapper> Set(std::string const& key, double value) = 0;
    virtual std::shared_ptr<IJsonWrapper> Set(std::string const& key, bool value) = 0;
    virtual std::shared_ptr<IJsonWrapper> Set(std::string const& key, std::shared_ptr<IJsonWrapper const> value) = 0;
    virtual void SetNull(std::string const& key) = 0;

    // NlohmannJsonWrapper creates an empty array at an absent key and refuses a key that holds
    // anything but an array.
    virtual std::shared_ptr<IJsonWrapper> PushBack(std::string const& key, std::shared_ptr<IJsonWrapper> value) = 0;
    virtual std::shared_ptr<IJsonWrapper> PushBack(std::string const& key, std::string const& value) = 0;
    virtual std::shared_ptr<IJsonWrapper> PushBack(std::string const& key, char const* value) = 0;
    virtual std::shared_ptr<IJsonWrapper> PushBack(std::string const& key, long value) = 0;
    virtual std::shared_ptr<IJsonWrapper> PushBack(std::string const& key, unsigned long value) = 0;
    virtual std::shared_ptr<IJsonWrapper> PushBack(std::string const& key, double value) = 0;
    virtual std::shared_ptr<IJsonWrapper> PushBack(std::string const& key, bool value) = 0;

    // Replaces whatever the key held with an empty object.
    virtual std::shared_ptr<IJsonWrapper> CreateEmptyObject(std::string const& key) = 0;

    virtual bool IsNull() const = 0;
    virtual bool IsBool() const = 0;
    virtual bool IsObject() const = 0;
    virtual bool IsArray() const = 0;
    virtual bool IsInt() const = 0;
    virtual bool IsUnsigned() const = 0;
    virtual bool IsDouble() const = 0;
    virtual bool IsString() const = 0;

    virtual std::string ToString() const = 0;
    // NlohmannJsonWrapper replaces this node's content only when the whole text parses, and
    // refuses text nested deeper than its MaxParseDepth.
    virtual void Parse(std::string const& text) = 0;
};

}  // namespace KsvLibrary::Serialization
