// The libcurl transport with a body sink, against the scripted server on
// loopback: the body goes to the sink as it arrives, never into the reply.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "http/client.h"
#include "testpeers/http/scripted_server.h"

namespace tamrel::http {
namespace {

using testpeers::Reply;
using testpeers::ScriptedServer;

// Keeps what it is shown; wants the bodies of one status only and, when
// told, fails its first write.
class RecordingSink : public BodySink {
 public:
  // Without a writeError the default Error is empty, and Write then reports success.
  RecordingSink(int wantedStatus, base::Error writeError = {})
      : wantedStatus_(wantedStatus), writeError_(std::move(writeError)) {}

  bool Wanted(const Response& head) override {
    // Noted before the answer, so the list also shows the replies whose body was turned down.
    askedStatuses.push_back(head.status);
    return head.status == wantedStatus_;
  }
  base::Error Write(std::span<const char> piece) override {
    // Counted before the error is returned, so a failed write counts too.
    ++writes;
    if (writeError_) return writeError_;
    body.append(piece.data(), piece.size());
    return {};
  }

  std::vector<int> askedStatuses;
  std::string body;
  int writes = 0;

 private:
  int wantedStatus_;
  base::Error writeError_;
};

std::string Patterned(std::size_t size) {
  std::string text(size, '\0');
  // The letters repeat every 23 bytes, a length that shares no factor with power-of-two buffers,
  // so a lost or doubled block shifts the pattern and shows.
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 23);
  return text;
}

class CurlSink : public testing::Test {
 protected:
  void SetUp() override {
    auto server = ScriptedServer::Start({});
    ASSERT_TRUE(server) << server.error().Message();
    server_ = std::move(*server);
  }

  // Each call makes a new transport around the sink. The default cap of 16 bytes would cut a body
  // short if it were collected in the reply.
  base::Result<Response> Get(std::shared_ptr<BodySink> sink, const std::string& path, std::size_t bodyCap = 16) {
    return Client({.bodyCap = bodyCap, .transport = CurlTransport(std::move(sink))}).Get(server_->BaseURL() + path);
  }

  std::unique_ptr<ScriptedServer> server_;
};

// For /hop the sink is asked about the 302 and then the 200; it turns the first down, so "moved
// along" must not appear before the file.
TEST_F(CurlSink, EachHopIsAskedOnceAndOnlyAWantedBodyReachesTheSink) {
  const std::string file = Patterned(3 << 20);
  server_->Script("/file", Reply{.body = file});
  server_->Script("/hop", Reply{.body = "moved along", .redirectTo = "/file"});
  server_->Script("/refused", Reply{.status = 403, .body = "not for you"});
  server_->Script("/empty", Reply{.status = 204});
  struct Case {
    const char* path;
    int status;
    std::vector<int> asked;
    std::string body;
  };
  // The client's cap is far below the file: a streamed body is not held to it.
  for (const auto& c : {Case{"/file", 200, {200}, file}, Case{"/hop", 200, {302, 200}, file},
                        Case{"/refused", 403, {403}, ""}, Case{"/empty", 204, {204}, ""}}) {
    // No reply has status 0, so a sink that wants 0 refuses every body.
    auto sink = std::make_shared<RecordingSink>(c.status == 200 ? 200 : 0);
    auto response = Get(sink, c.path);
    ASSERT_TRUE(response) << c.path << ": " << response.error().Message();
    EXPECT_EQ(response->status, c.status) << c.path;
    EXPECT_EQ(response->body, "") << c.path;
    EXPECT_FALSE(response->bodyTruncated) << c.path;
    EXPECT_EQ(sink->askedStatuses, c.asked) << c.path;
    EXPECT_EQ(sink->body.size(), c.body.size()) << c.path;
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes; the sizes above
    // give the first hint.
    EXPECT_TRUE(sink->body == c.body) << c.path;
  }
}

// The body is 8 MiB, so plenty is left to deliver after the first piece. A count of 1 shows that
// no further piece followed the error.
TEST_F(CurlSink, AWriteErrorStopsTheTransferAndIsTheResult) {
  server_->Script("/file", Reply{.body = Patterned(8 << 20)});
  const base::Error diskFull = base::NewError("disk full");
  auto sink = std::make_shared<RecordingSink>(200, diskFull);
  auto response = Get(sink, "/file", defaultBodyCap);
  ASSERT_FALSE(response);
  EXPECT_TRUE(base::Is(response.error(), diskFull)) << response.error().Message();
  EXPECT_EQ(sink->writes, 1);
}

TEST_F(CurlSink, OnlyABodilessGetIsStreamed) {
  auto sink = std::make_shared<RecordingSink>(200);
  for (Request request : {Request{.method = "POST", .url = server_->BaseURL() + "/file"},
                          Request{.method = "GET", .url = server_->BaseURL() + "/file", .body = "x"}}) {
    // Goes straight to the transport, since the refusal is its own; neither the server nor the
    // sink may notice the request.
    auto response = CurlTransport(sink)->RoundTrip(request, {});
    ASSERT_FALSE(response) << request.method;
    EXPECT_EQ(response.error().Message(), "tamrel/http: a streamed exchange is a GET without a body");
  }
  EXPECT_TRUE(server_->Requests().empty());
  EXPECT_TRUE(sink->askedStatuses.empty());
}

}  // namespace
}  // namespace tamrel::http
