// Where screenshots of the GUI tests are kept: build/tests/artefacts.
#pragma once

#include <QDir>
#include <QString>

inline QString artefact_path(const QString& name)
{
    QDir().mkpath(QStringLiteral(OSTRELA_TEST_ARTEFACTS));
    return QStringLiteral(OSTRELA_TEST_ARTEFACTS "/") + name;
}
