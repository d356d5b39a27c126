#pragma once
// The platform's autorelease pool around a piece of work. It has nothing to drain on this
// platform, so RunInAutoreleasePool is the plain call. Any thread.

// Calls (object.*function)(argument) inside an autorelease pool and returns its result.
template <typename Object, typename Result, typename Parameter, typename Argument>
Result RunInAutoreleasePool(Object& object, Result (Object::*function)(Parameter), Argument&& argument)
{
    return (object.*function)(static_cast<Argument&&>(argument));
}
