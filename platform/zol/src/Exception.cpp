/*
 * Turns error texts into thrown exceptions and failed assertions into the end of the process. A
 * throw helper wraps its text in the matching exception type, which a caller can catch.
 * assertionFailed is noexcept and ends in abort, so no handler can resume after it and no
 * destructors run.
 */
#include <Zol/Exception>

#include <cstdio>
#include <cstdlib>

namespace Zol {

Exception::~Exception() = default;
RangeException::~RangeException() = default;
NameInUseException::~NameInUseException() = default;
InternalException::~InternalException() = default;
ReadOnlyException::~ReadOnlyException() = default;
ConversionException::~ConversionException() = default;
AttrLogEntityException::~AttrLogEntityException() = default;
AttrLogRecordException::~AttrLogRecordException() = default;
EntityIdUnavailableException::~EntityIdUnavailableException() = default;

void throwRangeException(char const* text) { throw RangeException(String8(text)); }
void throwRangeException(String8 const& text) { throw RangeException(text); }
void throwNameInUseException(String8 const& text) { throw NameInUseException(text); }
void throwInternalException(char const* text) { throw InternalException(String8(text)); }
void throwInternalException(String8 const& text) { throw InternalException(text); }

void assertionFailed(char const* expr, char const* file, unsigned line,
                     char const* function) noexcept {
  // The same form as the C library's assertion message.
  std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, function, expr);
  // abort() need not flush open streams, so the message could be lost if stderr had been given a
  // buffer.
  std::fflush(stderr);
  std::abort();
}

} // namespace Zol
