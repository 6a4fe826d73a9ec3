// The gateway client: the requests a remote translation server answers, over the channel.
//
// A login connection moves: not connected -> (Create, ConnectAndRemember) connected -> (Login)
// logged in -> (Close: any failure, OnError, Reset) not connected. Job connections are opened
// from a logged-in client for one operation each. Every request waits replyTimeoutSeconds for
// its reply. The password is sent as the protocol asks (in the login frame) and never kept.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "manager/gateway/gateway_channel.h"

namespace gateway
{

enum GatewayEvent {
    EventLoggedIn = 0,
    EventClosed = 1,
    EventUpload = 2,
    EventDownload = 3,
    EventSocketError = 4
};
using GatewayCallback = std::function<void(int event, int value)>;

class GatewayClient : public CMTMsgProc
{
  public:
    ~GatewayClient() override;
    bool Close(int lingerSeconds) override;
    void OnError(int code) override;
    void Reset() override;
    virtual bool ConnectAndRemember(const char* host, int port);

    bool Login(const std::string& user, const std::string& password);
    std::unique_ptr<GatewayClient> OpenConnection();
    bool QueryInt(uint32_t& value);
    bool QueryString(std::string& text);
    bool QueryList(std::string& text);
    bool QueryWithArgument(const std::string& argument, std::string& text);
    bool SubmitJob(int number, const std::string& pair, const std::string& title,
                   const std::string& sourcePath, const GatewayCallback& callback,
                   const std::string& firstText, const std::string& secondText, std::string* errorText,
                   uint32_t jobFlags);
    bool GetJobStatus(int job, uint32_t& status);
    bool FetchResults(int job, const std::string& mainPath, const std::string& secondPath,
                      const GatewayCallback& callback);
    bool SelectJob(int job);
    bool UploadFile(const std::string& path);
    bool GetHost(std::string& host) const;
    bool GetPort(int& port) const;
    void SetCallback(GatewayCallback callback) { callback_ = std::move(callback); }

    bool loggedIn() const { return loggedIn_; }
    int currentJob() const { return currentJob_; }
    int replyTimeoutSeconds = 15;
    // Upper bound on one transfer's ProcessOnce loop: a transfer that stops moving fails.
    int transferTimeoutSeconds = 300;
    // A whole transfer fails when it lasts longer (0: no limit); a trickle keeps no job alive.
    int transferLimitSeconds = 0;
    // The most items one list answer may hold: a server cannot make the client store or ask
    // without end.
    static constexpr size_t kMaxListItems = 256;
    // After a failed Login: true when the server refused it, false when it did not answer as a
    // gateway server does.
    bool loginRefused() const { return loginRefused_; }
    // After a failed Login: true when nothing came back within replyTimeoutSeconds (no answer, or
    // only part of one), the connection still open.
    bool loginTimedOut() const { return loginTimedOut_; }

  protected:
    uint16_t Handle(uint16_t dispatchType, uint16_t receivedType, unsigned char* buf, int& len) override;

  private:
    bool Request(uint16_t type, const void* payload, int length, uint16_t& replyType, std::string& reply);
    bool RunTransfer(int event, const GatewayCallback& callback);
    void Tell(const GatewayCallback& cb, int event, int value);
    // Keeps the first reason a transfer failed.
    void Blame(const std::string& why);

    bool loggedIn_ = false;
    bool loginRefused_ = false;
    bool loginTimedOut_ = false;
    int currentJob_ = 0;
    std::string host_;
    int port_ = 0;
    GatewayCallback callback_;
    GatewayCallback transferCallback_;
    bool done_ = false;
    bool failed_ = false;
    double progress_ = 0;
    std::string mainPath_, secondPath_;
};

// "host:port" or "host" (port 1880); false when the port is not a number from 1 to 65535.
bool SplitLocation(const std::string& location, std::string& host, int& port);

} // namespace gateway
