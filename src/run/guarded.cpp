/*
 * Maps the exception in flight to an engine I/O status by rethrowing it and catching it by kind.
 * Out of memory gets its own error number; every other kind gets the path-access one, with the
 * action named in a Portuguese message.
 */
#include "run/guarded.h"

#include <exception>
#include <new>
#include <system_error>

#include "files/file_system.h"

namespace vornel::run {

engine::Status StatusOfCurrentException(const std::string& action) {
  try {
    // A bare throw rethrows the exception being handled; with none active, std::terminate is
    // called.
    throw;
  } catch (const std::bad_alloc&) {
    return engine::Status::IOError(ErrorNumber::kOutOfMemory,
                                   "Memória insuficiente para " + action + ".");
  } catch (const std::system_error& failure) {
    // The system's words would be English: said in Portuguese.
    const std::error_category& category = failure.code().category();
    const bool errno_value =
        category == std::generic_category() || category == std::system_category();
    return engine::Status::IOError(
        ErrorNumber::kPathAccess,
        "Falha inesperada ao " + action + ": " +
            (errno_value ? files::SystemReason(failure.code().value()) : failure.what()) + ".");
  } catch (const std::exception& failure) {
    return engine::Status::IOError(ErrorNumber::kPathAccess,
                                   "Falha inesperada ao " + action + ": " + failure.what());
  } catch (...) {
    return engine::Status::IOError(ErrorNumber::kPathAccess, "Falha inesperada ao " + action + ".");
  }
}

}  // namespace vornel::run
