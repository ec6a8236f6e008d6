// The program's information dictionary: its name, version and build number
// and the update feed settings, fixed when the build is configured (CMake
// options TOVIRA_UPDATE_FEED_URL, TOVIRA_UPDATE_PUBLIC_KEY and
// TOVIRA_BUILD_NUMBER; the version is the project's). UpdateChecker::shared()
// reads it; tests give their checkers a map of their own.
#pragma once

#include <QString>
#include <QVariantMap>

inline const QString kInfoBundleName = QStringLiteral("CFBundleName");
inline const QString kInfoShortVersion = QStringLiteral("CFBundleShortVersionString");
inline const QString kInfoBuild = QStringLiteral("CFBundleVersion");
inline const QString kInfoFeedURL = QStringLiteral("TovUpdateFeedURL");
inline const QString kInfoPublicKey = QStringLiteral("TovUpdatePublicKey");

// Every value is text. A feed URL or key left empty at configure time is
// left out, as if the program carried none.
QVariantMap builtInInfo();
