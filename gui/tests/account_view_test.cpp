// The account view: its text builders and formatters in both languages with
// the locale pinned, and the dialog against the fake control plane (check,
// five reads, failures of one read, a failed check, signing out) with a PNG
// of each state in both languages under the build's gui/screens/account/.
#include <QDialogButtonBox>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>
#include <ctime>
#include <memory>

#include "fixtures/language_scope.h"
#include "gui/account_texts.h"
#include "gui/account_view.h"
#include "gui/member_api.h"
#include "member_fake_control.h"
#include "member_window_fixture.h"

namespace tamr {
namespace {

using testing::envelope;
using testing::FakeControl;
using testing::jsonReply;
using testing::SignInPresenter;
using testsupport::LanguageScope;

// The script's references are built from this value, and the held session carries it too. A reply
// that names another user counts as not this account, so changing it in one place only would turn
// good reads into failures.
constexpr char kUserRef[] = "usr_fake_1";
// The paths serve twice: as keys of the fake's script, and to tell which request came first.
constexpr char kSession[] = "/api/tamrel/member/auth/session";
constexpr char kSnapshot[] = "/api/tamrel/client/membership/snapshot";
constexpr char kDaily[] = "/api/tamrel/client/free-claims/daily";
constexpr char kProfile[] = "/api/tamrel/member/profile";
constexpr char kPoints[] = "/api/tamrel/client/points/status";
constexpr char kReferrals[] = "/api/tamrel/client/referral/status";

// Text that does not parse gives an empty object and no error. A row that expects empty text
// therefore proves something only if its JSON is well formed.
QJsonObject object(const char* json) { return QJsonDocument::fromJson(json).object(); }

QString screensDir() { return QString(TAMREL_BINARY_DIR) + "/gui/screens/account"; }

// Builds the answer to the session check. The member appears both at the top level and under
// "data", and is an explicit null in both places when authenticated is false, so the two copies
// cannot disagree.
QJsonObject sessionReply(bool authenticated, const QString& nickname = "Ana") {
  const QJsonValue member = authenticated ? QJsonValue(QJsonObject{{"user_ref", kUserRef}, {"nickname", nickname}})
                                          : QJsonValue(QJsonValue::Null);
  return jsonReply(QJsonObject{{"ok", true},
                               {"authenticated", authenticated},
                               {"member_present", authenticated},
                               {"member", member},
                               {"data", QJsonObject{{"authenticated", authenticated}, {"member", member}}}});
}

// The fake's five reads of one member, each bound to the member's reference.
QJsonObject accountScript(const QJsonObject& check = sessionReply(true)) {
  // The references are made by joining, for example "tamrel_ref_" and "usr_fake_1" to
  // "tamrel_ref_usr_fake_1". The daily numbers also agree with each other: 3600 allowed less 61
  // used leaves 3539.
  const QString ref = kUserRef;
  return {
      {kSession, check},
      {kSnapshot, jsonReply(envelope(true, {{"user_ref", ref},
                                            {"membership_tier", "standard"},
                                            {"effective_tier", "standard"},
                                            {"subscription_state", "active"},
                                            {"expires_at", "2027-01-31T00:00:00Z"},
                                            {"device_limit", 5},
                                            {"concurrency_limit", 2},
                                            {"traffic", QJsonObject{{"used_bytes", 1536},
                                                                    {"quota_bytes", 1073741824},
                                                                    {"period_reset_at", "2027-02-01T00:00:00Z"}}}}))},
      {kDaily, jsonReply(envelope(true, {{"quota_date", "2026-12-31"},
                                         {"claim_ref", "tamrel_free_2026-12-31_" + ref},
                                         {"status", "available"},
                                         {"daily_quota_seconds", 3600},
                                         {"today_used_seconds", 61},
                                         {"available_seconds", 3539},
                                         {"next_claim_available_at", "2027-01-01T00:00:00Z"}}))},
      {kProfile,
       jsonReply(envelope(true, {{"member", QJsonObject{{"user_ref", ref}}},
                                 {"profile_available", true},
                                 {"profile", QJsonObject{{"devices", QJsonArray{QJsonObject{
                                                                       {"device_slot_ref", "slot_abcdef123456"},
                                                                       {"record_kind", "device"},
                                                                       {"platform", "windows"},
                                                                       {"status", "active"},
                                                                       {"last_seen_at", "2026-12-30T21:15:00Z"}}}}}},
                                 {"orders", QJsonArray{QJsonObject{{"order_ref", "ord_fake_1"},
                                                                   {"membership_tier", "standard"},
                                                                   {"payment_status", "paid"},
                                                                   {"delivery_status", "delivered"}}}}}))},
      {kPoints, jsonReply(envelope(true, {{"points_ref", "tamrel_points_" + ref}, {"balance", 1234567}}))},
      {kReferrals, jsonReply(envelope(true, {{"referral_ref", "tamrel_ref_" + ref},
                                             {"successful_referrals", 3},
                                             {"referral_code", "TAMREL-fake_1"},
                                             {"accumulated_reward_seconds", 7200}}))},
  };
}

// The window's side of the view: one held session, and the check applied to
// it the way the window applies it.
struct HeldSession {
  MemberSession session;
  int rejection = 0;
  int checksApplied = 0;

  AccountViewHost host(MemberApi& api, ModalPresenter& presenter) {
    return AccountViewHost{api, presenter, [this] { return session; },
                           [this](const MemberSession& checked, const AccountReadResult& result) {
                             // A check made for a token that is no longer held is refused and
                             // changes nothing, neither the counter nor the rejection.
                             if (checked.token != session.token) return false;
                             ++checksApplied;
                             // Only these two outcomes mark the session itself as rejected. Other
                             // failures of a check are counted in checksApplied but leave
                             // rejection as it was.
                             if (result.kind == ReadSignedOut || result.kind == ReadNotThisAccount) {
                               rejection = result.kind;
                             }
                             return true;
                           },
                           [this] { return rejection; }};
  }
};

// The member of the fake's scripts, signed in through a client of the fake.
struct MemberOnFake {
  explicit MemberOnFake(const FakeControl& fake)
      : api(fake.client()), held{MemberSession{"tok_1", "member@fake.test", fake.base(), kUserRef, ""}} {}
  AccountViewHost host(ModalPresenter& presenter) { return held.host(*api, presenter); }

  std::unique_ptr<MemberApi> api;
  HeldSession held;
};

// Six labels for five tabs and five reads: devices and orders both come out of the one profile
// read. Tests that expect the same text everywhere compare with a list of six, so a label added
// here changes that number as well.
QStringList labelTexts(const AccountView& view) {
  QStringList texts;
  for (const QLabel* label : {view.membershipLabel(), view.dailyFreeLabel(), view.devicesLabel(), view.ordersLabel(),
                              view.pointsLabel(), view.referralsLabel()}) {
    texts << label->text();
  }
  return texts;
}

}  // namespace

class AccountViewTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanup();

  void builders_data();
  void builders();
  void formatters_data();
  void formatters();

  void loadedAccount_data();
  void loadedAccount();
  void oneFailedReadLeavesTheOthers();
  void failedCheckOffersSignInAgain();
  void checkingState();
  void signOutAsksFirst();
  void closingWhileReadsAreOutstanding();

 private:
  void savePng(AccountView& view, const QString& name);

  // One presenter serves all the tests of the class, so the boxes it recorded and the answer it
  // was set to can carry over from one test to the next.
  SignInPresenter presenter_;
};

// Expected texts hold formatted times and grouped numbers, so zone and locale are pinned before
// any test runs. With UTC, "2027-01-31T08:30:00Z" reads "1/31/27 8:30 AM"; in another zone the
// hour, and perhaps the day, would differ. tzset makes the C library take up the changed variable.
void AccountViewTest::initTestCase() {
  qputenv("TZ", "UTC");
  tzset();
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  QVERIFY(QDir().mkpath(screensDir()));
}

// QtTest calls this after every test function and every data row, so each one starts from the
// pinned locale whatever the one before it set.
void AccountViewTest::cleanup() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

// Each row feeds one reply's data to one text builder. Empty expected text means that the builder
// must refuse the data as a whole, not show the part it could read; optional fields that are
// absent just lose their line.
void AccountViewTest::builders_data() {
  QTest::addColumn<int>("language");
  QTest::addColumn<QString>("builder");
  QTest::addColumn<QJsonObject>("data");
  QTest::addColumn<QString>("text");
  // The values must be streamed in the order in which the columns were added; QtTest checks their
  // types against the columns as the row is filled.
  const auto row = [](const char* name, int language, const char* builder, const char* json, const QString& text) {
    QTest::newRow(name) << language << QString(builder) << object(json) << text;
  };
  // An expiry date is in the data but not in the text: without a paid subscription there is
  // nothing to expire.
  row("membership without subscription", 0, "membership",
      R"({"membership_tier":"free","effective_tier":"free","subscription_state":"none",
          "expires_at":"2027-01-31T00:00:00Z","device_limit":1})",
      "Membership tier: Free\nEffective tier: Free\nSubscription: No paid subscription\nDevice limit: 1");
  // A quota of 0 drops the "of ..." part rather than showing a quota of nothing, while over_quota
  // still adds its own line. 1536 bytes are 1536 / 1024 = 1.50 KiB.
  row("active membership whose renewal failed", 0, "membership",
      R"({"membership_tier":"premium","effective_tier":"premium","subscription_state":"active",
          "renewal_payment_failed":true,"expires_at":"2027-01-31T08:30:00Z","concurrency_limit":3,
          "traffic":{"used_bytes":1536,"quota_bytes":0,"over_quota":true}})",
      "Membership tier: Premium\nEffective tier: Premium\nSubscription: Active\n"
      "Subscription expiry: 1/31/27 8:30 AM\nThe last renewal payment failed.\n"
      "Simultaneous connection limit: 3\nMonthly traffic used: 1.50 KiB\nMonthly traffic quota exceeded.");
  // A tier the table does not know gets a general name and does not void the text. 1073741824
  // bytes are 1024 * 1024 * 1024, hence 1.00 GiB.
  row("tier not in the table, frozen", 0, "membership",
      R"({"membership_tier":"staff","effective_tier":"frozen","subscription_state":"grace",
          "traffic":{"used_bytes":1536,"quota_bytes":1073741824}})",
      "Membership tier: Unknown tier\nEffective tier: Frozen\nSubscription: Frozen\n"
      "Monthly traffic used: 1.50 KiB of 1.00 GiB");
  row("membership in Chinese", 1, "membership",
      R"({"membership_tier":"basic","effective_tier":"basic","subscription_state":"payment_failed",
          "traffic":{"used_bytes":1536,"quota_bytes":1073741824}})",
      "會員等級：基礎\n生效等級：基礎\n訂閱狀態：續費付款失敗\n每月流量已用：1.50 KiB / 1.00 GiB");
  row("membership without a tier", 0, "membership", R"({"effective_tier":"free","subscription_state":"none"})", "");
  // 3661 seconds are 1 hour, 1 minute and 1 second; from an hour upwards the seconds are left out,
  // so the text ends at "1 min".
  row("daily free time", 0, "daily",
      R"({"status":"already_claimed","daily_quota_seconds":3661,"today_used_seconds":61,"available_seconds":59})",
      "Daily allowance: 1 hr 1 min\nUsed today: 1 min 1 sec\nRemaining today: 59 sec");
  row("daily free time in Chinese", 1, "daily",
      R"({"status":"available","daily_quota_seconds":3661,"today_used_seconds":0,"available_seconds":3661})",
      "每日配額：1 小時 1 分\n今日已用：0 秒\n今日剩餘：1 小時 1 分");
  row("daily without today's use", 0, "daily", R"({"status":"available","daily_quota_seconds":60,
      "available_seconds":60})", "");
  // The exemption is looked at before the status, since "odd" would otherwise void the text, as
  // "later" does two rows further on.
  row("daily exempt", 0, "daily", R"({"subscription_exempt":true,"status":"odd"})",
      "Your subscription is exempt from the daily free-time limit.");
  row("daily disabled", 0, "daily", R"({"status":"disabled"})", "Daily free time is not available.");
  row("daily in an unknown status", 0, "daily", R"({"status":"later","daily_quota_seconds":1,
      "today_used_seconds":1,"available_seconds":1})", "");
  // Only a long reference is shown, by its last six characters: "slot_abcdef1234" becomes
  // "…ef1234". The three characters of "abc" are left out, which leaves the record kind alone on
  // the line. A blank line parts the entries.
  row("devices: short and long references", 0, "devices",
      R"({"profile_available":true,"profile":{"devices":[
          {"device_slot_ref":"abc","record_kind":"session","platform":"windows"},
          {"device_slot_ref":"slot_abcdef1234","record_kind":"bind","status":"active",
           "last_seen_at":"2026-12-30T21:15:00Z"}]}})",
      "Session\nPlatform: windows\n\nApp binding …ef1234\nStatus: active\nLast seen: 12/30/26 9:15 PM");
  // An empty list is a valid answer with a text of its own, unlike a list with a broken element,
  // which gives no text.
  row("devices: empty list", 1, "devices", R"({"profile_available":true,"profile":{"devices":[]}})",
      "沒有裝置或會話記錄。");
  row("devices: element without reference", 0, "devices",
      R"({"profile_available":true,"profile":{"devices":[{"record_kind":"device"}]}})", "");
  row("orders", 0, "orders",
      R"({"profile_available":true,"orders":[{"order_ref":"ord_1","membership_tier":"basic",
          "payment_status":"paid"},{"order_ref":"ord_2","delivery_status":"pending"}]})",
      "Order: ord_1\nMembership tier: Basic\nPayment: paid\n\nOrder: ord_2\nDelivery: pending");
  // The 7 voids the orders although the devices list beside it is valid; each list is judged by
  // itself.
  row("orders holding a number", 0, "orders", R"({"profile_available":true,"orders":[7],
      "profile":{"devices":[]}})", "");
  row("orders: empty list", 0, "orders", R"({"profile_available":true,"orders":[]})", "No orders yet.");
  row("profile not available", 0, "orders", R"({"profile_available":false,"orders":[]})", "");
  row("points", 0, "points", R"({"balance":1234567})", "Points balance: 1,234,567");
  row("points in Chinese", 1, "points", R"({"balance":0})", "積分餘額：0");
  row("points without balance", 0, "points", R"({"points_ref":"x"})", "");
  // A balance has to be a whole number; 1.5 is refused rather than rounded.
  row("points with a fractional balance", 0, "points", R"({"balance":1.5})", "");
  row("referrals", 0, "referrals",
      R"({"successful_referrals":3,"referral_code":"TAMREL-1","accumulated_reward_seconds":7260})",
      "Successful referrals: 3\nInvite code: TAMREL-1\nReferral time rewards: 2 hr 1 min");
  // A count of 0 is a value and is shown; only a missing count, as in the next row, voids the
  // text.
  row("referrals without rewards", 0, "referrals", R"({"successful_referrals":0})", "Successful referrals: 0");
  row("referrals without a count", 0, "referrals", R"({"referral_code":"TAMREL-1"})", "");
}

void AccountViewTest::builders() {
  QFETCH(int, language);
  QFETCH(QString, builder);
  QFETCH(QJsonObject, data);
  QFETCH(QString, text);
  // Language 0 is English and 1 Chinese. The scope has to exist before a builder runs, because the
  // builders pick their language when called.
  LanguageScope scope(language);
  // A builder name that matches none of the branches leaves this null, and QCOMPARE takes a null
  // string as equal to an empty one. A new name in the table needs its branch here.
  QString built;
  if (builder == "membership") built = membershipText(data);
  if (builder == "daily") built = dailyFreeText(data);
  if (builder == "devices") built = profileText(data, ProfileList::Devices);
  if (builder == "orders") built = profileText(data, ProfileList::Orders);
  if (builder == "points") built = pointsText(data);
  if (builder == "referrals") built = referralsText(data);
  QCOMPARE(built, text);
}

// The values sit on both sides of each change of form: 59 and 60 for minutes, 3599 and 3661 for
// hours. 90061 is 25 * 3600 + 61 and shows that hours run on past 24 instead of turning into days.
void AccountViewTest::formatters_data() {
  QTest::addColumn<int>("language");
  QTest::addColumn<qint64>("seconds");
  QTest::addColumn<QString>("duration");
  QTest::newRow("negative") << 0 << qint64(-1) << "";
  QTest::newRow("0") << 0 << qint64(0) << "0 sec";
  QTest::newRow("59") << 0 << qint64(59) << "59 sec";
  QTest::newRow("60") << 0 << qint64(60) << "1 min 0 sec";
  QTest::newRow("61") << 0 << qint64(61) << "1 min 1 sec";
  QTest::newRow("3599") << 0 << qint64(3599) << "59 min 59 sec";
  QTest::newRow("3661") << 0 << qint64(3661) << "1 hr 1 min";
  QTest::newRow("90061 in Chinese") << 1 << qint64(90061) << "25 小時 1 分";
  QTest::newRow("61 in Chinese") << 1 << qint64(61) << "1 分 1 秒";
}

void AccountViewTest::formatters() {
  QFETCH(int, language);
  QFETCH(qint64, seconds);
  QFETCH(QString, duration);
  LanguageScope scope(language);
  QCOMPARE(formatDuration(seconds), duration);

  // From here on the checks do not use the row's seconds and repeat with every row; the language
  // matters only to the colon, which is full-width in Chinese.
  QStringList lines;
  appendField(lines, "Label", "");
  QVERIFY(lines.isEmpty());
  appendField(lines, "Label", "v");
  QCOMPARE(lines, QStringList{language == 0 ? "Label: v" : "Label：v"});
  // Unusable values turn into empty text, and appendField drops an empty value, so a bad field
  // loses its line instead of showing a wrong one. The string "12" is refused too: no text is
  // converted to a number.
  QCOMPARE(integerText(QJsonValue(-3)), QString());
  QCOMPARE(integerText(QJsonValue("12")), QString());
  QCOMPARE(formatTimestamp(QJsonValue("yesterday")), QString());
  QCOMPARE(tierDisplayName(""), QString());
}

// One file per tab: name-1-membership.png and so on.
void AccountViewTest::savePng(AccountView& view, const QString& name) {
  // Indexed by tab, so names and tabs must agree in number and order. loadedAccount checks that
  // there are five tabs.
  static const char* const kTabNames[] = {"membership", "devices", "orders", "points", "referrals"};
  // The view is shown and waited for before it is grabbed, and the first tab is chosen again at
  // the end. A failed QVERIFY in here ends only this function; the calling test is marked failed
  // but runs on.
  view.show();
  QVERIFY(QTest::qWaitForWindowExposed(&view));
  for (int tab = 0; tab < view.tabs()->count(); ++tab) {
    view.tabs()->setCurrentIndex(tab);
    const QImage image = view.grab().toImage();
    QVERIFY(!image.isNull());
    const QString path = QString("%1/%2-%3-%4.png").arg(screensDir(), name).arg(tab + 1).arg(kTabNames[tab]);
    QVERIFY2(image.save(path), qPrintable(path));
  }
  view.tabs()->setCurrentIndex(0);
}

void AccountViewTest::loadedAccount_data() {
  QTest::addColumn<int>("language");
  QTest::addColumn<QString>("signOut");
  QTest::addColumn<QString>("points");
  QTest::newRow("English") << 0 << "Sign out" << "Points balance: 1,234,567";
  QTest::newRow("Chinese") << 1 << "登出" << "積分餘額：1,234,567";
}

// Takes the view through a refresh in which all goes well, then checks the texts, the buttons and
// the requests that the fake recorded.
void AccountViewTest::loadedAccount() {
  QFETCH(int, language);
  QFETCH(QString, signOut);
  QFETCH(QString, points);
  LanguageScope scope(language);
  auto fake = FakeControl::Start(accountScript());
  QVERIFY(fake);
  MemberOnFake member(*fake);
  AccountView view(member.host(presenter_), nullptr);
  QCOMPARE(view.size(), QSize(530, 510));
  QCOMPARE(view.tabs()->count(), 5);
  view.refreshAccount();
  // The button is disabled while a refresh is under way, so its return marks the end. QTRY_VERIFY
  // runs the event loop meanwhile, without which no reply would arrive.
  QTRY_VERIFY(view.refreshButton()->isEnabled());

  // "Ana" stands only in the reply to the session check, so the header must have taken it from
  // there.
  QCOMPARE(view.header()->text(), QString("Ana"));
  QVERIFY(view.signOutVerified());
  QCOMPARE(view.signOutButton()->text(), signOut);
  QVERIFY(view.signInAgainButton()->isHidden());
  QCOMPARE(view.pointsLabel()->text(), points);
  // The malformed-reply text, made in the row's language. Comparing with it catches a section
  // whose reply arrived but could not be used, which a test for empty text alone would miss.
  const QString incomplete = accountErrorText({ReadMalformed, 0, {}});
  for (const QString& text : labelTexts(view)) {
    QVERIFY2(!text.isEmpty() && text != incomplete && !text.startsWith(language == 0 ? "Loading" : "載入"),
             qPrintable(text));
  }
  QVERIFY(view.devicesLabel()->text().startsWith(language == 0 ? "Device …123456\n" : "裝置 …123456\n"));
  QVERIFY(view.dailyFreeLabel()->text().contains(language == 0 ? "Used today: 1 min 1 sec" : "今日已用：1 分 1 秒"));
  // Check first, then the five reads, each with the held token.
  const auto calls = fake->calls();
  QCOMPARE(int(calls.size()), 6);
  // Only the check's place is fixed. The order of the five reads among themselves is left open.
  QCOMPARE(calls[0].path, QString(kSession));
  for (const auto& call : calls) QCOMPARE(call.header("Authorization"), QString("Bearer tok_1"));
  savePng(view, language == 0 ? "loaded-en" : "loaded-zh");
}

void AccountViewTest::oneFailedReadLeavesTheOthers() {
  for (int language : {0, 1}) {
    LanguageScope scope(language);
    QJsonObject script = accountScript();
    // A 401 on a single section must show as declined there and must not reject the session; the
    // check on rejection further down relies on this.
    script[kPoints] = jsonReply(envelope(false, {}), 401);
    // toObject returns a copy, so each level is taken out, changed and put back from the inside
    // outwards. Leaving out one of the assignments would send the unchanged profile.
    QJsonObject profile = script[kProfile].toObject();
    QJsonObject body = profile["json"].toObject();
    QJsonObject data = body["data"].toObject();
    data["orders"] = QJsonArray{7};
    body["data"] = data;
    profile["json"] = body;
    script[kProfile] = profile;
    // This reference belongs to another user, so a reply that is otherwise successful must be
    // refused for this account.
    script[kReferrals] = jsonReply(envelope(true, {{"referral_ref", "tamrel_ref_usr_other"}}));
    auto fake = FakeControl::Start(script);
    QVERIFY(fake);
    MemberOnFake member(*fake);
    AccountView view(member.host(presenter_), nullptr);
    view.refreshAccount();
    QTRY_VERIFY(view.refreshButton()->isEnabled());
    QCOMPARE(view.pointsLabel()->text(), accountErrorText({ReadDeclined, 401, {}}));
    QCOMPARE(view.ordersLabel()->text(), accountErrorText({ReadMalformed, 0, {}}));
    QCOMPARE(view.referralsLabel()->text(), accountErrorText({ReadNotThisAccount, 0, {}}));
    // The same profile reply whose orders were refused still fills the devices tab.
    QVERIFY(view.devicesLabel()->text().startsWith(language == 0 ? "Device …" : "裝置 …"));
    QVERIFY(!view.membershipLabel()->text().isEmpty());
    QCOMPARE(member.held.rejection, 0);
    savePng(view, language == 0 ? "partial-en" : "partial-zh");
  }
}

void AccountViewTest::failedCheckOffersSignInAgain() {
  for (int language : {0, 1}) {
    LanguageScope scope(language);
    // The check itself succeeds over HTTP with status 200 and says that nobody is signed in, which
    // is why the expected error pairs ReadSignedOut with 200.
    auto fake = FakeControl::Start(accountScript(sessionReply(false)));
    QVERIFY(fake);
    MemberOnFake member(*fake);
    AccountView view(member.host(presenter_), nullptr);
    view.refreshAccount();
    QTRY_VERIFY(view.refreshButton()->isEnabled());
    QCOMPARE(view.header()->text(), language == 0 ? QString("Account not verified") : QString("尚未驗證帳戶"));
    const QString text = accountErrorText({ReadSignedOut, 200, {}});
    QCOMPARE(labelTexts(view), QStringList(6, text));
    QVERIFY(!view.signInAgainButton()->isHidden());
    QVERIFY(!view.signOutVerified());
    // One request in all: after a failed check the five section reads are not sent.
    QCOMPARE(int(fake->calls().size()), 1);
    savePng(view, language == 0 ? "not-verified-en" : "not-verified-zh");

    view.signInAgainButton()->click();
    QCOMPARE(view.result(), int(AccountView::SignInAgainChosen));
  }
}

void AccountViewTest::checkingState() {
  for (int language : {0, 1}) {
    LanguageScope scope(language);
    QJsonObject slow = sessionReply(true);
    // A minute is far longer than the test takes, so the check is still open when the picture is
    // saved and the view is destroyed.
    slow.insert("delay_ms", 60000);
    auto fake = FakeControl::Start(accountScript(slow));
    QVERIFY(fake);
    MemberOnFake member(*fake);
    AccountView view(member.host(presenter_), nullptr);
    view.refreshAccount();
    // No event loop has run since refreshAccount, so these texts and the disabled button must be
    // set before that call returns.
    QCOMPARE(view.header()->text(), language == 0 ? QString("Checking your account…") : QString("正在確認您的帳戶…"));
    QCOMPARE(labelTexts(view), QStringList(6, language == 0 ? QString("Checking session…") : QString("正在確認會話…")));
    QVERIFY(!view.refreshButton()->isEnabled());
    savePng(view, language == 0 ? "checking-en" : "checking-zh");
  }
}

void AccountViewTest::signOutAsksFirst() {
  auto fake = FakeControl::Start(accountScript());
  QVERIFY(fake);
  MemberOnFake member(*fake);
  AccountView view(member.host(presenter_), nullptr);
  // open shows the dialog and returns at once, where exec would block the test. No refresh is
  // started, so the view has no successful check behind it.
  view.open();
  presenter_.questionAnswer = false;
  view.signOutButton()->click();
  // The count includes boxes from earlier tests, since the presenter is shared; it holds only as
  // long as those tests raise none.
  QCOMPARE(presenter_.boxes.size(), size_t{1});
  QCOMPARE(presenter_.boxes[0].kind, QString("question"));
  QCOMPARE(presenter_.boxes[0].title, QString("Sign out"));
  QCOMPARE(presenter_.boxes[0].text, QString("Sign out of Tamrel on this PC?"));
  QVERIFY(view.isVisible());
  // The same click with a yes now closes the dialog, and its result tells the window what was
  // chosen.
  presenter_.questionAnswer = true;
  view.signOutButton()->click();
  QCOMPARE(view.result(), int(AccountView::SignOutChosen));
  // Without a check that succeeded, signing out stays on this PC.
  QVERIFY(!view.signOutVerified());
}

// Destroys the view between sending its five reads and receiving their answers. The client lives
// on, so the late replies must find no receiver and do no harm.
void AccountViewTest::closingWhileReadsAreOutstanding() {
  QJsonObject script = accountScript();
  // The session check keeps its normal speed; only the section reads are held back by 200 ms,
  // which leaves the time in which to close the view.
  for (const char* path : {kSnapshot, kDaily, kProfile, kPoints, kReferrals}) {
    QJsonObject reply = script[path].toObject();
    reply.insert("delay_ms", 200);
    script[path] = reply;
  }
  auto fake = FakeControl::Start(script);
  QVERIFY(fake);
  MemberOnFake member(*fake);
  auto view = std::make_unique<AccountView>(member.host(presenter_), nullptr);
  view->refreshAccount();
  // Six calls mean that the check was answered and all five reads have reached the fake, while
  // their replies are still held back.
  QTRY_COMPARE(int(fake->calls().size()), 6);
  view.reset();
  // A read started after the closed view's five, on the same path and with
  // the same delay, answers after theirs have come back to nobody.
  std::optional<AccountReadResult> later;
  member.api->readAccountSection(AccountSection::Referrals, member.held.session, this,
                                 [&later](const AccountReadResult& result) { later = result; });
  QTRY_VERIFY_WITH_TIMEOUT(later.has_value(), 10000);
  QCOMPARE(later->kind, int(ReadSucceeded));
  // Only the session check goes through the window's callback, so the count stays at one despite
  // the five late replies and the extra read.
  QCOMPARE(member.held.checksApplied, 1);
}

}  // namespace tamr

// QTEST_MAIN supplies main with the application object that widgets need. The test class is
// declared in a source file, so its moc output has to be included below it.
QTEST_MAIN(tamr::AccountViewTest)
#include "account_view_test.moc"
