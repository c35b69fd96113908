// The privacy consent: recorded by the helper program's "privacy -accept"
// in the shared state directory and by the front end in its own settings;
// the check requires both, for the current policy version.
#pragma once

#include <QString>
#include <memory>
#include <optional>

class QDialog;
class QWidget;

namespace tamr {

inline constexpr char kPolicyVersion[] = "2026-12-05";
inline constexpr int kConsentHelperLimitMs = 15000;
// The front end's per-user settings store, and the helper's record in the
// state directory.
inline constexpr char kSettingsOrganization[] = "Tamrel";
inline constexpr char kSettingsApplication[] = "TamrelWinclientGui";
inline constexpr char kAcceptanceFileName[] = "privacy-acceptance.json";

// Both records present and valid for kPolicyVersion. Never writes, never shows.
bool privacyAccepted(const QString& state_dir);

// The consent dialog in the display language of the moment; Accept closes
// it accepted, Decline and closing the window rejected.
std::unique_ptr<QDialog> buildPrivacyDialog(QWidget* parent);

// Runs helper_program "privacy -accept -state-dir <state_dir>" within
// limit_ms, checks that the acceptance file exists, then saves the front
// end's own record. Nothing on success; otherwise the "privacy-save" message.
std::optional<QString> recordPrivacyAcceptance(const QString& state_dir, const QString& helper_program,
                                               int limit_ms = kConsentHelperLimitMs);

}  // namespace tamr
