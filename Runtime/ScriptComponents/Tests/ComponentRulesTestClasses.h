#pragma once
// Component classes for the component-rule tests, named as the engine's own classes so that the
// rules' tables, which name classes, find them: registered with the script test classes, before
// the first numbering of this test executable, so that no suite sees the numbering move.

class TypeRegistry;

void RegisterComponentRulesTestClasses(TypeRegistry& registry);
