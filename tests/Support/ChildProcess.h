#pragma once

// A process a test starts ends with the test, however the test ends (a crash, CTest's time
// limit): call before start().
//
//   QProcess standin;
//   ChildProcess::endWithTest(standin);
//   standin.start(program, arguments);

class QProcess;

namespace ChildProcess {

void endWithTest(QProcess &process);

} // namespace ChildProcess
