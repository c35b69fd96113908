// The texts of the update flow, each an English and Traditional Chinese
// pair picked in the display language of the moment.
#pragma once

#include <QString>

namespace tamr {

// Failures of a helper run and of a check or stage reply.
QString updateHelperMissingText();
QString updateOversizedText();
QString updateTimedOutText();
QString updateHelperFailedText();
QString updateInvalidResponseText();
QString updateUnverifiedText();
QString noUpdateText();
QString stagedBuildMismatchText();
// The installation is registered outside Program Files\Tamrel.
QString migrationText();

// Failures of the staged installer's verification and launch.
QString installerUnboundText();
QString restorationUnconfirmedText();
QString systemDirectoryUnverifiedText();
QString installerStartUnconfirmedText();
QString elevationCancelledText();
QString verificationTimedOutText();

// The offer, and the gate that holds it back while the network is not
// confirmed restored.
QString updateOfferText(bool force, const QString& build);
QString updateBlockedText();

QString updateTitle();
QString migrationTitle();
QString updateBlockedTitle();
QString installNowText();
QString laterText();
QString disconnectTamrelText();

// The update button.
QString verifyingUpdateText();
QString updateRequiresMigrationText();
QString retryUpdateCheckText();
QString updateAvailableText();

}  // namespace tamr
