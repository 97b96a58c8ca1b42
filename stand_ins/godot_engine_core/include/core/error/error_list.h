// The engine's error codes that the engine code built here returns.
#pragma once

enum Error {
  OK = 0,
  FAILED = 1,
  ERR_UNAVAILABLE = 2,
  ERR_UNCONFIGURED = 3,
  ERR_CANT_CREATE = 20,
  ERR_BUG = 47,
};
