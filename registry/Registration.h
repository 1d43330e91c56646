// Declaring the schema to the framework; internal to the library.
#pragma once

namespace Quorvane {

// Declares every type and attribute to the framework's introspection reactor,
// once per process and only when the reactor is active; creates all type
// objects on the way. A call while a run is under way or after one returns at once.
void zolInitQuorvaneSess();

} // namespace Quorvane
