// The server's one exception hierarchy. Exceptions are raised by value and caught by reference to
// BrevantException; Message() words the failure in a UI language as 8-bit text (GBK for Chinese,
// Windows-1252 otherwise), at most 1023 bytes.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telvane
{

class BrevantException
{
  public:
    BrevantException() = default;
    virtual ~BrevantException() = default;
    virtual std::string Message() const; // "Unknown exception."
    int Code() const { return code_; }

  private:
    int code_ = 1; // every raiser sets 1; kept for copies, read by nobody
};

// A failed system call: the call's name (may be empty) and its error number (errno here).
class SystemErrorException : public BrevantException
{
  public:
    SystemErrorException(std::string apiName, uint32_t error) : apiName_(std::move(apiName)), error_(error) {}
    std::string Message() const override; // in the current UiLanguageNumber
    const std::string& ApiName() const { return apiName_; }
    uint32_t Error() const { return error_; }

  private:
    std::string apiName_;
    uint32_t error_;
};

// An engine failure; worded in the UI language current when it was raised.
class KerrovaErrorException : public BrevantException
{
  public:
    KerrovaErrorException(int32_t code, int32_t uiLanguage) : engineCode_(code), uiLanguage_(uiLanguage) {}
    std::string Message() const override;
    int32_t EngineCode() const { return engineCode_; }
    int32_t UiLanguage() const { return uiLanguage_; }

  private:
    int32_t engineCode_;
    int32_t uiLanguage_;
};

// A message already in its final language.
class StringException : public BrevantException
{
  public:
    explicit StringException(std::string message) : message_(std::move(message)) {}
    std::string Message() const override { return message_; }

  private:
    std::string message_;
};

class HResultException : public BrevantException
{
  public:
    explicit HResultException(int32_t hr) : hr_(hr) {}
    std::string Message() const override; // in the current UiLanguageNumber
    int32_t HResult() const { return hr_; }

  private:
    int32_t hr_;
};

// A registry key that could not be opened for writing; the message is the key path as stored.
class RegistryKeyMissing : public BrevantException
{
  public:
    explicit RegistryKeyMissing(std::string keyPath) : keyPath_(std::move(keyPath)) {}
    std::string Message() const override { return keyPath_; }
    const std::string& KeyPath() const { return keyPath_; }

  private:
    std::string keyPath_;
};

// The engine's code in a message an engine failure was worded in (any UI language, as UTF-8);
// nothing for any other message, whose numbers are no engine codes.
std::optional<int32_t> EngineErrorCode(std::string_view message);

// The message for a failed log-in to a remote translation service, in a UI language: the user name
// is missing (empty), or the named user failed authentication.
std::string LoginFailureMessage(const std::string& user, int uiLanguage);

} // namespace telvane
