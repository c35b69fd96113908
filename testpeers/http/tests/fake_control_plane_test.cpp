#include "testpeers/http/fake_control_plane.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "http/client.h"
#include "testpeers/server/tests/server_process.h"

namespace tamrel::testpeers {
namespace {

http::Client Client() {
  http::ClientOptions options;
  options.timeout = std::chrono::seconds(10);
  options.redirects = http::NoRedirects();
  return http::Client(options);
}

TEST(FakeControlPlane, ResettingListenerAbortsEveryConnectionBeforeAReply) {
  auto fake = FakeControlPlane::Start();
  ASSERT_TRUE(fake) << fake.error().Message();
  auto resetting = (*fake)->Resetting();
  ASSERT_TRUE(resetting) << resetting.error().Message();
  for (int i = 0; i < 2; ++i) {
    auto response = Client().Get((*resetting)->BaseURL() + "/x");
    EXPECT_FALSE(response) << "status " << (response ? response->status : 0);
  }
  EXPECT_EQ((*resetting)->Accepted(), 2);
  auto again = (*fake)->Resetting();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *resetting) << "one resetting listener per fake";
}

TEST(FakeControlPlane, OriginsAreSeparateAndHTTPSNeedsCertificates) {
  auto fake = FakeControlPlane::Start();
  ASSERT_TRUE(fake) << fake.error().Message();
  auto other = (*fake)->AddOrigin(Scheme::http);
  ASSERT_TRUE(other) << other.error().Message();
  EXPECT_NE((*other)->Port(), (*fake)->Port());
  (*fake)->ScriptRedirectChain("/c", 2, EnvelopeReply(false, nullptr, "denied"));
  (*other)->Script("/c", Reply{.body = "other"});
  std::vector<std::string> seen;
  for (const char* path : {"/c", "/c/1", "/c/2"}) {
    auto response = Client().Get((*fake)->BaseURL() + path);
    ASSERT_TRUE(response) << response.error().Message();
    seen.push_back(std::to_string(response->status) + " " + response->HeaderValue("Location").value_or(response->body));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"302 /c/1", "302 /c/2", R"(200 {"error":"denied","ok":false})"}));
  EXPECT_EQ((*fake)->Requests().size(), 3u);
  EXPECT_TRUE((*other)->Requests().empty());
  EXPECT_FALSE((*fake)->AddOrigin(Scheme::https)) << "no certificate was given";
}

TEST(FakeControlPlane, ScriptFileGivesRepliesByPath) {
  auto script = ParseScript(R"({
    "/one": {"status": 201, "json": {"ok": true}, "headers": [["Set-Cookie", "a=1"], ["Set-Cookie", "b=2"]]},
    "/seq": [{"status": 500, "body": "down"}, {"redirect_to": "/one", "delay_ms": 5, "drop": "none"},
             {"drop": "before_reply"}, {"drop": "mid_body", "body": "half"}]
  })");
  ASSERT_TRUE(script) << script.error().Message();
  ASSERT_EQ(script->size(), 2u);
  const Reply& one = script->at("/one").at(0);
  EXPECT_EQ(one.status, 201);
  EXPECT_EQ(one.body, R"({"ok":true})");
  EXPECT_EQ(one.headers, (std::vector<std::pair<std::string, std::string>>{
                             {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}, {"Content-Type", "application/json"}}));
  const auto& seq = script->at("/seq");
  ASSERT_EQ(seq.size(), 4u);
  EXPECT_EQ(seq[0].status, 500);
  EXPECT_EQ(seq[0].body, "down");
  EXPECT_EQ(seq[1].redirectTo, "/one");
  EXPECT_EQ(seq[1].delay, std::chrono::milliseconds(5));
  EXPECT_EQ(seq[2].drop, Reply::Drop::beforeReply);
  EXPECT_EQ(seq[3].drop, Reply::Drop::midBody);

  for (const char* bad : {"", "[]", R"({"/x": []})", R"({"/x": 5})", R"({"/x": {"stauts": 200}})",
                          R"({"/x": {"status": "200"}})", R"({"/x": {"drop": "later"}})",
                          R"({"/x": {"headers": [["only-name"]]}})"}) {
    EXPECT_FALSE(ParseScript(bad)) << bad;
  }
}

TEST(FakeControlPlane, RecordLineKeepsEveryFieldAndReplacesBadUTF8) {
  RecordedRequest request{.method = "POST",
                          .path = "/api/x",
                          .query = "a=1",
                          .headers = {{"X-Twice", "1"}, {"X-Twice", "2"}},
                          .body = std::string("{\"k\":\"\xff\"}")};
  auto line = RecordLine(request);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  auto parsed = nlohmann::json::parse(line);
  EXPECT_EQ(parsed["method"], "POST");
  EXPECT_EQ(parsed["path"], "/api/x");
  EXPECT_EQ(parsed["query"], "a=1");
  EXPECT_EQ(parsed["headers"], nlohmann::json::parse(R"([["X-Twice","1"],["X-Twice","2"]])"));
  EXPECT_EQ(parsed["body"], "{\"k\":\"\xEF\xBF\xBD\"}");
}

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/tamrel-fakecontrol-XXXXXX";
    path_ = mkdtemp(name) ? name : "";
  }
  ~TempDir() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

TEST(FakeControlProgram, ServesTheScriptRecordsRequestsAndEndsOnSIGTERM) {
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  const std::string scriptPath = dir.Path() + "/script.json", recordPath = dir.Path() + "/record.jsonl";
  std::ofstream(scriptPath) << R"({"/api/tamrel/client/bootstrap": {"json": {"ok": true, "data": {}}}})";

  server::ServerProcess child(TAMREL_FAKECONTROL_PROGRAM, {"--script=" + scriptPath, "--record=" + recordPath}, {});
  ASSERT_TRUE(child.Started());
  auto listening = child.NextLine();
  ASSERT_TRUE(listening) << child.Stderr();
  ASSERT_TRUE(listening->starts_with("listening http://127.0.0.1:")) << *listening;
  const std::string base = listening->substr(std::string("listening ").size());

  auto response = Client().Post(base + "/api/tamrel/client/bootstrap", "application/json", R"({"platform":"windows"})");
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, R"({"data":{},"ok":true})");
  auto unscripted = Client().Get(base + "/elsewhere");
  ASSERT_TRUE(unscripted) << unscripted.error().Message();
  EXPECT_EQ(unscripted->status, 404);

  std::ifstream record(recordPath);
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(record, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["method"], "POST");
  EXPECT_EQ(lines[0]["path"], "/api/tamrel/client/bootstrap");
  EXPECT_EQ(lines[0]["body"], R"({"platform":"windows"})");
  EXPECT_EQ(lines[1]["path"], "/elsewhere");

  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0) << child.Stderr();
}

TEST(FakeControlProgram, BadFlagsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--script"},
      {"--script=/nonexistent", "--scheme=ftp"},
      {"--script=/nonexistent", "--scheme=https"},
      {"--script=/nonexistent", "--cert=/c.pem"},
      {"--script=/nonexistent", "--port=1"},
  };
  for (const auto& args : cases) {
    server::ServerProcess child(TAMREL_FAKECONTROL_PROGRAM, args, {});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Wait(), 2) << testing::PrintToString(args);
  }
  server::ServerProcess missingScript(TAMREL_FAKECONTROL_PROGRAM, {"--script=/nonexistent/script.json"}, {});
  EXPECT_EQ(missingScript.Wait(), 1) << "a script file that cannot be read is no usage error";
}

}  // namespace
}  // namespace tamrel::testpeers
