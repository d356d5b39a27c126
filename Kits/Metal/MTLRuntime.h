#pragma once
// What the platform's object runtime gives the Metal kit's users: the framework bundle whose
// classes are found by name (ClassNamed answers null for a class the kit does not have; New
// makes an object of it, owned by the caller), and the probes of protocols and classes, which
// answer booleans: whether a protocol has a required instance method, whether a class has a
// property. The probes answer what the kit implements; tests may set an answer and reset them
// all. Any thread.

class MTLObject;

class MTLClass
{
public:
    typedef MTLObject* (*Factory)();
    MTLClass(const char* name, Factory factory) : m_Name(name), m_Factory(factory) {}
    const char* GetName() const { return m_Name; }
    MTLObject* New() const { return m_Factory(); }

private:
    const char* m_Name;
    Factory m_Factory;
};

class MTLBundle
{
public:
    const MTLClass* ClassNamed(const char* name) const;
};

// The Metal framework loaded as a bundle; lives for the process.
const MTLBundle* MTLGetFrameworkBundle();

bool MTLProtocolHasRequiredInstanceMethod(const char* protocol, const char* selector);
bool MTLClassHasProperty(const char* className, const char* property);
// answer 0 or 1 sets a probe's answer; -1 gives it back to the kit's.
void MTLSetProbeAnswer(const char* owner, const char* member, int answer);
void MTLResetProbeAnswers();
