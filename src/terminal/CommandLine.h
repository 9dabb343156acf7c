#pragma once
// The command line: `ploverix [OPTION]... TARGET...` runs the census without a window
// and without a display; `ploverix --compare OLD NEW` compares two text reports.

#include <QString>
#include <QStringList>

namespace terminal {

// The whole program when it was given arguments: the exit status.
int main(int argc, char** argv);

// The usage text of --help (bad usage shows its first lines).
QString UsageText();
QString VersionText();

}  // namespace terminal
