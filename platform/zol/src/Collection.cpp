#include <Zol/ListRaw>

namespace Zol {

BaseCollection::~BaseCollection() = default;

} // namespace Zol
