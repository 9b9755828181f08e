#pragma once

#include "ksvlibrary/Serialization/IJsonWrapper.hpp"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace KsvLibrary::Serialization {

// The JSON wrapper on nlohmann::json. Objects keep their members sorted by key, so every
// text lists them in ascending byte order. The library's exceptions never leave a wrapper:
// they become XJsonError.
//
// A wrapper refers to its node by address inside a shared document: a wrapper on an object
// member stays valid while the member exists, one on an array element only until the next
// append to that array, and one inside a replaced value not at all.
class NlohmannJsonWrapper : public IJsonWrapper {
public:
    // Deepest nesting of arrays and objects that Parse accepts. Writing and copying a value
    // recurse once per level, so text from outside must not be able to nest without bound.
    static constexpr std::size_t MaxParseDepth = 512;

    NlohmannJsonWrapper();
    explicit NlohmannJsonWrapper(nlohmann::json const& value);
    NlohmannJsonWrapper(std::shared_ptr<nlohmann::json> document, nlohmann::json* node);

    std::shared_ptr<IJsonWrapper> TryGet(std::string const& key) override;
    std::shared_ptr<IJsonWrapper const> TryGet(std::string const& key) const override;

    void GetAs(bool& out) const override;
    void GetAs(long& out) const override;
    void GetAs(unsigned long& out) const override;
    void GetAs(double& out) const override;
    void GetAs(std::string& out) const override;

    std::shared_ptr<IJsonWrapper> Set(std::string const& key, std::string const& value) override;
    std::shared_ptr<IJsonWrapper> Set(std::string const& key, char const* value) override;
    std::shared_ptr<IJsonWrapper> Set(std::string const& key, long value) override;
    std::shared_ptr<IJsonWrapper> Set(std::string const& key, unsigned long value) override;
    std::shared_ptr<IJsonWrapper> Set(std::string const& key, double value) override;
    std::shared_ptr<IJsonWrapper> Set(std::string const& key, bool value) override;
    std::shared_ptr<IJsonWrapper> Set(std::string const& key, std::shared_ptr<IJsonWrapper const> value) override;
    void SetNull(std::string const& key) override;

    std::shared_ptr<IJsonWrapper> PushBack(std::string const& key, std::shared_ptr<IJsonWrapper> value) override;
    std::shared_ptr<IJsonWrapper> PushBack(std::string const& key, std::string const& value) override;
    std::shared_ptr<IJsonWrapper> PushBack(std::string const& key, char const* value) override;
    std::shared_ptr<IJsonWrapper> PushBack(std::string const& key, long value) override;
    std::shared_ptr<IJsonWrapper> PushBack(std::string const& key, unsigned long value) override;
    std::shared_ptr<IJsonWrapper> PushBack(std::string const& key, double value) override;
    std::shared_ptr<IJsonWrapper> PushBack(std::string const& key, bool value) override;

    std::shared_ptr<IJsonWrapper> CreateEmptyObject(std::string const& key) override;

    bool IsNull() const override;
    bool IsBool() const override;
    bool IsObject() const override;
    bool IsArray() const override;
    bool IsInt() const override;
    bool IsUnsigned() const override;
    bool IsDouble() const override;
    bool IsString() const override;

    std::string ToString() const override;
    void Parse(std::string const& text) override;

private:
    template <typename T>
    std::shared_ptr<IJsonWrapper> SetHelper(std::string const& key, T value);
    template <typename T>
    std::shared_ptr<IJsonWrapper> PushBackScalar(std::string const& key, T value);
    template <typename T>
    void GetInteger(T& out) const;
    bool TypeTest(std::string_view failure, bool (nlohmann::json::*test)() const noexcept) const;

    // A new wrapper on `node`, a node of this wrapper's document.
    std::shared_ptr<NlohmannJsonWrapper> Wrap(nlohmann::json& node) const;

    std::shared_ptr<nlohmann::json> node_;
};

}  // namespace KsvLibrary::Serialization
