// The plug-in's protocol in our OpenFX host: load, describe, parameters, clip preferences,
// regions, identity, and what it says when the host or the module falls short.
#include <gtest/gtest.h>

#include "tests/ofx/ofx_fixture.h"

namespace testofx {
namespace {

class OfxProtocol : public OfxTest {};

}  // namespace
}  // namespace testofx
