// What the tests of the engine's components share: the outcome of a call
// that may throw, told as the engine's code or the message, and a fixture
// with a session of its own and a fresh directory as the database its
// table components work on.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/engine_error.h"
#include "engine/components/rizoda_session.h"
#include "engine/components/rizoda_table.h"
#include "tests/support/temp_dir.h"

namespace kvltest {

// The engine code `f` raises: 0 when it raises nothing, -1 for anything
// that is not an engine error.
inline int CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const rizoda::ERIZODAEngineError& e) {
    return e.EngineCode;
  } catch (...) {
    return -1;
  }
  return 0;
}

// The message `f` raises, or "(no error)".
inline std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// A session named after the test, alive from SetUp to TearDown, and table
// components in it. A fixture that overrides SetUp or TearDown calls these.
class ComponentTest : public ::testing::Test {
 protected:
  explicit ComponentTest(std::string session_name) : FSessionName(std::move(session_name)) {}

  void SetUp() override {
    FSession = std::make_unique<rizoda::TRIZODASession>();
    FSession->SetSessionName(FSessionName);
  }
  void TearDown() override { FSession.reset(); }

  // A table component in the test's session on `database`.
  std::unique_ptr<rizoda::TRIZODATable> TableOn(const std::string& database,
                                                const std::string& name) const {
    auto t = std::make_unique<rizoda::TRIZODATable>();
    t->SetSessionName(FSessionName);
    t->SetDatabaseName(database);
    t->SetTableName(name);
    return t;
  }
  // A table component in the test's session on the temporary directory.
  std::unique_ptr<rizoda::TRIZODATable> Table(const std::string& name) const {
    return TableOn(FDir.path(), name);
  }

  const std::string FSessionName;
  TempDir FDir;
  std::unique_ptr<rizoda::TRIZODASession> FSession;
};

}  // namespace kvltest
