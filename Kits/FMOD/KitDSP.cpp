/*
 * Keeps the graph of audio units that makes up the mix, and computes each unit's block of sound on
 * demand. Sound is pulled: Process on a unit asks its inputs for their blocks, sums them by link
 * level, then applies its own step and remembers the result for that block's stamp. A link is one
 * ConnectionImpl listed by both of its ends, so Link and Disconnect must change the two lists
 * together. The public calls run inside KitEntry, which turns exceptions into result codes, and
 * those that change links, flags or parameters hold the system's lock, which the mixer also holds
 * for a block. Changes that need memory take it first or undo what they made, so a failure leaves
 * the graph as it was.
 */
#include "Kits/FMOD/KitInternal.h"

#include <algorithm>
#include <cstring>

namespace FMOD
{
namespace
{
typedef std::lock_guard<std::recursive_mutex> Guard;

// A plain downcast without a check at run time: the handle must really be a unit of this kit. Null
// stays null, which addInput relies on when it casts its target before testing it.
DSPImpl* Impl(DSP* dsp)
{
    return static_cast<DSPImpl*>(dsp);
}

// Cuts text to fit: with capacity 4, "abcdef" arrives as "abc" and a terminator. A null target or
// a capacity of 0 or less writes nothing, so callers can pass on optional buffers untested; text
// itself must not be null.
void CopyText(char* target, int capacity, const char* text)
{
    if (target == nullptr || capacity <= 0)
        return;
    // strncpy writes no terminator when the text fills the space, hence the explicit one after it.
    // It also pads short text with zeros up to the limit, so the target must really have the whole
    // capacity.
    std::strncpy(target, text, static_cast<size_t>(capacity) - 1);
    target[capacity - 1] = '\0';
}

// Spreads a read callback's output of `from` channels over the mix's `to` channels: mono goes to
// every channel, otherwise channel by channel, missing ones silent.
void MapChannels(const float* in, int from, float* out, int to, unsigned int frames)
{
    // Samples are interleaved, so frame f of channel c sits at f * channels + c. Going from 6
    // channels to 2 keeps the first two and drops the rest; going from 2 to 4 leaves channels 2
    // and 3 silent.
    for (unsigned int f = 0; f < frames; ++f)
        for (int c = 0; c < to; ++c)
            out[f * to + c] = from == 1 ? in[f] : (c < from ? in[f * from + c] : 0.0f);
}
} // namespace

// Takes the block buffers up front, so Process needs no memory for them. With 1024 frames and 2
// mix channels each holds 2048 floats. Process indexes them by the system's current sizes, so
// neither size may grow while the unit lives.
DSPImpl::DSPImpl(SystemImpl* system, UnitKind kind) : m_System(system), m_Kind(kind)
{
    // Description callbacks are handed only &m_State; this pointer leads them back to the unit.
    m_State.instance = this;
    const size_t samples = static_cast<size_t>(system->m_BufferLength) * system->m_MixChannels;
    m_In.assign(samples, 0.0f);
    m_Out.assign(samples, 0.0f);
    // A unit whose outputs were all cut can be linked again without taking memory (see Link).
    m_Outputs.reserve(1);
}

// Removing the links from both sides keeps neighbours from holding pointers to a unit that is
// gone. The neighbours must still exist at this point, because Disconnect edits their lists too.
DSPImpl::~DSPImpl()
{
    DisconnectEverything();
}

FMOD_RESULT DSPImpl::CheckOwnSystem() const
{
    return m_System != nullptr && m_System->m_Initialised ? FMOD_OK : FMOD_ERR_INVALID_HANDLE;
}

// Everything that can throw comes before Link: room in both lists, then the connection itself. If
// one of them throws, at most some spare capacity has changed, and Link's two push_backs then fit
// without allocating.
ConnectionImpl* DSPImpl::Connect(DSPImpl* input, float mix)
{
    KitMakeRoom(m_Inputs);
    KitMakeRoom(input->m_Outputs);
    ConnectionImpl* connection = KitNewConnection();
    Link(connection, input, mix);
    return connection;
}

// KitNew answers null when the memory hook does; throwing instead lets callers such as Connect and
// Make treat it like any other container failure.
ConnectionImpl* KitNewConnection()
{
    ConnectionImpl* connection = KitNew<ConnectionImpl>();
    if (connection == nullptr)
        throw std::bad_alloc();
    return connection;
}

// Adds all count links or none. With 2 links held and 3 asked for, a failure after one new link
// deletes back down to 2 and throws on. Reserving first means push_back cannot throw and lose a
// link just made.
void KitSpareLinks::Make(size_t count)
{
    const size_t had = m_Links.size();
    m_Links.reserve(had + count);
    try
    {
        while (m_Links.size() < had + count)
            m_Links.push_back(KitNewConnection());
    }
    catch (...)
    {
        while (m_Links.size() > had)
            KitDelete(Take());
        throw;
    }
}

KitSpareLinks::~KitSpareLinks()
{
    Free();
}

// The links held here were never put in a unit's lists, so deleting them directly is enough and
// Disconnect is not needed.
void KitSpareLinks::Free()
{
    for (ConnectionImpl* link : m_Links)
        KitDelete(link);
    m_Links.clear();
}

// Hands the link over to the caller, and the destructor no longer frees it. The list must not be
// empty, so Make has to be asked for at least as many links as will be taken.
ConnectionImpl* KitSpareLinks::Take()
{
    ConnectionImpl* link = m_Links.back();
    m_Links.pop_back();
    return link;
}

// Links without any test: loops, foreign systems and room in the lists are the caller's concern.
// New links go to the end, so the index used by getInput and getOutput follows the order of
// linking.
void DSPImpl::Link(ConnectionImpl* connection, DSPImpl* input, float mix)
{
    connection->m_Input = input;
    connection->m_Output = this;
    connection->m_Mix = mix;
    m_Inputs.push_back(connection);
    input->m_Outputs.push_back(connection);
}

// Only adds links; the old ones stay until the caller runs DisconnectEverything, so for a moment
// both paths exist. Callers hold the lock throughout so that no block is mixed in between.
void DSPImpl::Bridge(bool skipChannels)
{
    KitVector<ConnectionImpl*> made;
    // Room for every pair, so 2 outputs and 3 inputs reserve 6. Without it push_back could throw
    // just after Connect made a link, and the undo below would not know of that link.
    made.reserve(m_Outputs.size() * m_Inputs.size());
    try
    {
        for (ConnectionImpl* out : m_Outputs)
        {
            if (skipChannels && out->m_Output->m_Kind == UnitKind::kChannel)
                continue;
            // Connect changes the lists of the neighbours, not the two being walked here, since a
            // unit is never its own neighbour. Only the input's level is carried over: an input at
            // 0.5 behind an output link at 0.8 ends up linked at 0.5.
            for (ConnectionImpl* in : m_Inputs)
                made.push_back(out->m_Output->Connect(in->m_Input, in->m_Mix));
        }
    }
    catch (...)
    {
        for (ConnectionImpl* connection : made)
            Disconnect(connection);
        throw;
    }
}

// Works from the connection alone, so it can be called on a unit at either end. The connection is
// deleted, so pointers to it that addInput, getInput or getOutput gave out are dead afterwards.
void DSPImpl::Disconnect(ConnectionImpl* connection)
{
    KitVector<ConnectionImpl*>& inputs = connection->m_Output->m_Inputs;
    inputs.erase(std::remove(inputs.begin(), inputs.end(), connection), inputs.end());
    KitVector<ConnectionImpl*>& outputs = connection->m_Input->m_Outputs;
    outputs.erase(std::remove(outputs.begin(), outputs.end(), connection), outputs.end());
    KitDelete(connection);
}

// Each Disconnect shortens the list it was taken from, so the loops end; walking with iterators
// would break on the erase.
void DSPImpl::DisconnectEverything()
{
    while (!m_Inputs.empty())
        Disconnect(m_Inputs.back());
    while (!m_Outputs.empty())
        Disconnect(m_Outputs.back());
}

// A unit counts as feeding into itself, which is how addInput also refuses to link a unit to
// itself. The walk follows outputs only, and the caller must hold the lock.
bool DSPImpl::FeedsInto(const DSPImpl* unit) const
{
    // Walks downstream; the graph has no loops, so this ends.
    if (this == unit)
        return true;
    for (const ConnectionImpl* connection : m_Outputs)
        if (connection->m_Output->FeedsInto(unit))
            return true;
    return false;
}

// Returns a pointer to the unit's own m_In or m_Out, not a copy; it is overwritten when the unit
// computes a later block. Callers must only read it, since several outputs may share it.
const float* DSPImpl::Process(uint64_t stamp)
{
    // A unit that feeds two others is computed once per block and both read the same samples;
    // otherwise a channel would advance twice. The null test covers the first call, because
    // m_Stamp starts at 0 and could match a stamp of 0.
    if (stamp == m_Stamp && m_Result != nullptr)
        return m_Result;
    m_Stamp = stamp;
    const unsigned int frames = m_System->m_BufferLength;
    const int channels = m_System->m_MixChannels;
    const size_t samples = static_cast<size_t>(frames) * channels;
    // An inactive unit is silent and does not ask its inputs, so units heard only through it are
    // not processed for this block.
    if (!m_Active)
    {
        std::fill(m_Out.begin(), m_Out.end(), 0.0f);
        return m_Result = m_Out.data();
    }
    // A channel unit gets its block from Render rather than from the summing below, so the level
    // on its input links plays no part here.
    if (m_Kind == UnitKind::kChannel)
    {
        m_Channel->Render(m_Out.data(), stamp);
        return m_Result = m_Out.data();
    }

    // The inputs are added onto this buffer, so the last block must be cleared; with no inputs it
    // stays silent.
    std::fill(m_In.begin(), m_In.end(), 0.0f);
    for (size_t i = 0; i < m_Inputs.size(); ++i)
    {
        ConnectionImpl* connection = m_Inputs[i];
        const float* source = connection->m_Input->Process(stamp);
        const float mix = connection->m_Mix;
        float* sum = m_In.data();
        // Plain addition with no limit: two inputs peaking at 0.8 with a level of 1 can reach 1.6.
        for (size_t s = 0; s < samples; ++s)
            sum[s] += source[s] * mix;
    }

    if (m_Kind == UnitKind::kHead)
    {
        // Mute overrides the volume without changing it, so unmuting brings the old level back.
        const float gain = m_Group->m_Mute ? 0.0f : m_Group->m_Volume;
        for (size_t s = 0; s < samples; ++s)
            m_Out[s] = m_In[s] * gain;
        return m_Result = m_Out.data();
    }
    // Built-in mixers, the root, bypassed units and units without a read callback all pass on the
    // summed input as it is, without a copy to m_Out.
    if (m_Kind != UnitKind::kUser || m_Bypass || m_Description.read == nullptr)
        return m_Result = m_In.data();

    // A description with 0 channels writes in the mix's own channel count, straight into m_Out.
    // Another count goes through m_Wide, which is not sized here and must already hold frames *
    // outChannels floats.
    const int outChannels = m_Description.channels > 0 ? m_Description.channels : channels;
    float* target = m_Out.data();
    if (outChannels != channels)
    {
        std::fill(m_Wide.begin(), m_Wide.end(), 0.0f);
        target = m_Wide.data();
    }
    else
    {
        // The output starts as silence, so whatever the callback leaves unwritten does not repeat
        // the previous block.
        std::fill(m_Out.begin(), m_Out.end(), 0.0f);
    }
    m_Description.read(&m_State, m_In.data(), target, frames, channels, outChannels);
    if (outChannels != channels)
        MapChannels(m_Wide.data(), outChannels, m_Out.data(), channels, frames);
    return m_Result = m_Out.data();
}

// Channel, group head and root units belong to the kit and are refused. For others the unit is
// unlinked first and freed last, and the handle must not be used after a successful call.
FMOD_RESULT DSP::release()
{
    return KitEntry("DSP::release",
                    [&]() -> FMOD_RESULT
                    {
                        DSPImpl* self = Impl(this);
                        if (self->IsInternal())
                            return FMOD_ERR_INVALID_HANDLE;
                        SystemImpl* system = self->m_System;
                        {
                            // Bridge comes first because it is the step that takes memory: if it
                            // throws, nothing else has changed and the unit is still whole. The
                            // channels playing the unit are found through m_Outputs, so they must
                            // be handled before DisconnectEverything empties it.
                            Guard guard(system->m_Lock);
                            // A channel playing the unit goes silent; a chain the unit sat in closes over the gap,
                            // so a group whose effect goes is still heard.
                            self->Bridge(true);
                            for (ConnectionImpl* out : self->m_Outputs)
                            {
                                DSPImpl* output = out->m_Output;
                                if (output->m_Kind == UnitKind::kChannel && output->m_Channel->m_Source == self)
                                    output->m_Channel->m_Source = nullptr;
                            }
                            self->DisconnectEverything();
                            system->ForgetEffect(self);
                            // Runs with the unit out of the graph and the lock still held, so no
                            // block being mixed can call read during or after it.
                            if (self->m_Kind == UnitKind::kUser && self->m_Description.release != nullptr)
                                self->m_Description.release(&self->m_State);
                        }
                        // Outside the guarded scope, with system read beforehand because self is
                        // not to be touched after this call.
                        system->FreeUnit(self);
                        return FMOD_OK;
                    });
}

FMOD_RESULT DSP::getSystemObject(System** system)
{
    return KitEntry("DSP::getSystemObject",
                    [&]() -> FMOD_RESULT
                    {
                        if (system == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *system = Impl(this)->m_System;
                        return FMOD_OK;
                    });
}

FMOD_RESULT DSP::addInput(DSP* target, DSPConnection** connection)
{
    return KitEntry("DSP::addInput",
                    [&]() -> FMOD_RESULT
                    {
                        DSPImpl* self = Impl(this);
                        DSPImpl* input = Impl(target);
                        // Cleared before any test, so a refused call leaves null rather than an
                        // old pointer.
                        if (connection != nullptr)
                            *connection = nullptr;
                        // Units of two systems are guarded by different locks and sized by
                        // different block settings, so they cannot share a graph.
                        if (input == nullptr || input->m_System != self->m_System)
                            return FMOD_ERR_INVALID_PARAM;
                        // The root is where the mix ends, so it may take inputs but not be one.
                        if (input->m_Kind == UnitKind::kSoundcard)
                            return FMOD_ERR_DSP_CONNECTION;
                        Guard guard(self->m_System->m_Lock);
                        // If this unit already feeds the input, the new link would close a loop
                        // and FeedsInto would never end. With A feeding B, A.addInput(B) is
                        // refused.
                        if (self->FeedsInto(input))
                            return FMOD_ERR_DSP_CONNECTION;
                        // The link starts at full level. Existing links are not looked for, so
                        // adding the same input twice makes two links and the input is summed
                        // twice.
                        ConnectionImpl* made = self->Connect(input, 1.0f);
                        if (connection != nullptr)
                            *connection = made;
                        return FMOD_OK;
                    });
}

// Cuts links in both directions, and a null target matches all of them. Unlike remove, the gap is
// not bridged; a target that is not linked still gives FMOD_OK.
FMOD_RESULT DSP::disconnectFrom(DSP* target)
{
    return KitEntry("DSP::disconnectFrom",
                    [&]() -> FMOD_RESULT
                    {
                        DSPImpl* self = Impl(this);
                        Guard guard(self->m_System->m_Lock);
                        // Counts down because Disconnect erases the entry and moves later ones
                        // forward; counting up would skip the one after each match.
                        for (size_t i = self->m_Inputs.size(); i-- > 0;)
                            if (target == nullptr || self->m_Inputs[i]->m_Input == target)
                                self->Disconnect(self->m_Inputs[i]);
                        for (size_t i = self->m_Outputs.size(); i-- > 0;)
                            if (target == nullptr || self->m_Outputs[i]->m_Output == target)
                                self->Disconnect(self->m_Outputs[i]);
                        return FMOD_OK;
                    });
}

// The two flags choose the sides separately; with both false nothing changes and the result is
// still FMOD_OK. Neighbours are not joined up.
FMOD_RESULT DSP::disconnectAll(bool inputs, bool outputs)
{
    return KitEntry("DSP::disconnectAll",
                    [&]() -> FMOD_RESULT
                    {
                        DSPImpl* self = Impl(this);
                        Guard guard(self->m_System->m_Lock);
                        while (inputs && !self->m_Inputs.empty())
                            self->Disconnect(self->m_Inputs.back());
                        while (outputs && !self->m_Outputs.empty())
                            self->Disconnect(self->m_Outputs.back());
                        return FMOD_OK;
                    });
}

// Takes the unit out of its chain but keeps it alive with its parameters, so it can be linked
// again, unlike release. Links to channel units are bridged too. A memory failure in Bridge leaves
// the chain as it was.
FMOD_RESULT DSP::remove()
{
    return KitEntry("DSP::remove",
                    [&]() -> FMOD_RESULT
                    {
                        DSPImpl* self = Impl(this);
                        if (self->IsInternal())
                            return FMOD_ERR_INVALID_PARAM;
                        Guard guard(self->m_System->m_Lock);
                        // Each input takes the unit's place in front of each output, keeping its own mix level.
                        self->Bridge(false);
                        self->DisconnectEverything();
                        self->m_System->ForgetEffect(self);
                        return FMOD_OK;
                    });
}

// Counts links, not distinct units: an input added twice counts as two.
FMOD_RESULT DSP::getNumInputs(int* numinputs)
{
    return KitEntry("DSP::getNumInputs",
                    [&]() -> FMOD_RESULT
                    {
                        if (numinputs == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        DSPImpl* self = Impl(this);
                        Guard guard(self->m_System->m_Lock);
                        *numinputs = static_cast<int>(self->m_Inputs.size());
                        return FMOD_OK;
                    });
}

FMOD_RESULT DSP::getNumOutputs(int* numoutputs)
{
    return KitEntry("DSP::getNumOutputs",
                    [&]() -> FMOD_RESULT
                    {
                        if (numoutputs == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        DSPImpl* self = Impl(this);
                        Guard guard(self->m_System->m_Lock);
                        *numoutputs = static_cast<int>(self->m_Outputs.size());
                        return FMOD_OK;
                    });
}

// Both results are optional and are cleared before the index is tested. An index holds only until
// the links change, since removing one moves later ones down. The connection handed out still
// belongs to the graph.
FMOD_RESULT DSP::getInput(int index, DSP** input, DSPConnection** inputconnection)
{
    return KitEntry("DSP::getInput",
                    [&]() -> FMOD_RESULT
                    {
                        DSPImpl* self = Impl(this);
                        Guard guard(self->m_System->m_Lock);
                        if (input != nullptr)
                            *input = nullptr;
                        if (inputconnection != nullptr)
                            *inputconnection = nullptr;
                        if (index < 0 || static_cast<size_t>(index) >= self->m_Inputs.size())
                            return FMOD_ERR_INVALID_PARAM;
                        if (input != nullptr)
                            *input = self->m_Inputs[index]->m_Input;
                        if (inputconnection != nullptr)
                            *inputconnection = self->m_Inputs[index];
                        return FMOD_OK;
                    });
}

// The mirror of getInput over the output links, with the same rules for the index and for clearing
// the results.
FMOD_RESULT DSP::getOutput(int index, DSP** output, DSPConnection** outputconnection)
{
    return KitEntry("DSP::getOutput",
                    [&]() -> FMOD_RESULT
                    {
                        DSPImpl* self = Impl(this);
                        Guard guard(self->m_System->m_Lock);
                        if (output != nullptr)
                            *output = nullptr;
                        if (outputconnection != nullptr)
                            *outputconnection = nullptr;
                        if (index < 0 || static_cast<size_t>(index) >= self->m_Outputs.size())
                            return FMOD_ERR_INVALID_PARAM;
                        if (output != nullptr)
                            *output = self->m_Outputs[index]->m_Output;
                        if (outputconnection != nullptr)
                            *outputconnection = self->m_Outputs[index];
                        return FMOD_OK;
                    });
}

// The lock is held for a whole block, so the change takes hold between blocks and never in the
// middle of one. A newly built unit starts inactive and thus silent.
FMOD_RESULT DSP::setActive(bool active)
{
    return KitEntry("DSP::setActive",
                    [&]() -> FMOD_RESULT
                    {
                        DSPImpl* self = Impl(this);
                        Guard guard(self->m_System->m_Lock);
                        self->m_Active = active;
                        return FMOD_OK;
                    });
}

FMOD_RESULT DSP::getActive(bool* active)
{
    return KitEntry("DSP::getActive",
                    [&]() -> FMOD_RESULT
                    {
                        if (active == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        DSPImpl* self = Impl(this);
                        Guard guard(self->m_System->m_Lock);
                        *active = self->m_Active;
                        return FMOD_OK;
                    });
}

// Bypass skips the read callback and lets the summed input through, while an inactive unit gives
// silence; inactive wins when both are set. Process looks at the flag only for units made from a
// description.
FMOD_RESULT DSP::setBypass(bool bypass)
{
    return KitEntry("DSP::setBypass",
                    [&]() -> FMOD_RESULT
                    {
                        DSPImpl* self = Impl(this);
                        Guard guard(self->m_System->m_Lock);
                        self->m_Bypass = bypass;
                        return FMOD_OK;
                    });
}

FMOD_RESULT DSP::getBypass(bool* bypass)
{
    return KitEntry("DSP::getBypass",
                    [&]() -> FMOD_RESULT
                    {
                        if (bypass == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        DSPImpl* self = Impl(this);
                        Guard guard(self->m_System->m_Lock);
                        *bypass = self->m_Bypass;
                        return FMOD_OK;
                    });
}

// The callback's result is returned as it is, and without a callback there is nothing to do. The
// values in m_Values are not changed by this call itself.
FMOD_RESULT DSP::reset()
{
    return KitEntry("DSP::reset",
                    [&]() -> FMOD_RESULT
                    {
                        DSPImpl* self = Impl(this);
                        Guard guard(self->m_System->m_Lock);
                        if (self->m_Description.reset != nullptr)
                            return self->m_Description.reset(&self->m_State);
                        return FMOD_OK;
                    });
}

FMOD_RESULT DSP::setParameter(int index, float value)
{
    return KitEntry("DSP::setParameter",
                    [&]() -> FMOD_RESULT
                    {
                        DSPImpl* self = Impl(this);
                        Guard guard(self->m_System->m_Lock);
                        if (index < 0 || static_cast<size_t>(index) >= self->m_Parameters.size())
                            return FMOD_ERR_INVALID_PARAM;
                        const FMOD_DSP_PARAMETERDESC& parameter = self->m_Parameters[index];
                        // Written as a negated range test so that NaN, which fails every
                        // comparison, is refused too. Both ends are allowed: for 0 to 1, 1.0
                        // passes and 1.01 does not.
                        if (!(value >= parameter.min && value <= parameter.max))
                            return FMOD_ERR_INVALID_PARAM;
                        if (self->m_Description.setparameter != nullptr)
                        {
                            // The callback is asked before the value is stored, so when it
                            // refuses, m_Values keeps the previous value.
                            const FMOD_RESULT result = self->m_Description.setparameter(&self->m_State, index, value);
                            if (result != FMOD_OK)
                                return result;
                        }
                        self->m_Values[index] = value;
                        return FMOD_OK;
                    });
}

FMOD_RESULT DSP::getParameter(int index, float* value, char* valuestr, int valuestrlen)
{
    return KitEntry("DSP::getParameter",
                    [&]() -> FMOD_RESULT
                    {
                        DSPImpl* self = Impl(this);
                        Guard guard(self->m_System->m_Lock);
                        if (index < 0 || static_cast<size_t>(index) >= self->m_Parameters.size())
                            return FMOD_ERR_INVALID_PARAM;
                        // The stored value is the default answer, and the callback may replace it.
                        // Without a callback the caller gets the stored value and an empty text.
                        float current = self->m_Values[index];
                        char text[16] = {};
                        if (self->m_Description.getparameter != nullptr)
                        {
                            const FMOD_RESULT result =
                                self->m_Description.getparameter(&self->m_State, index, &current, text);
                            // Returns before the caller's value or text has been written.
                            if (result != FMOD_OK)
                                return result;
                            // The callback may fill all 16 bytes, so the last is forced to a
                            // terminator before CopyText reads the text.
                            text[sizeof(text) - 1] = '\0';
                        }
                        if (value != nullptr)
                            *value = current;
                        CopyText(valuestr, valuestrlen, text);
                        return FMOD_OK;
                    });
}

FMOD_RESULT DSP::getNumParameters(int* numparams)
{
    return KitEntry("DSP::getNumParameters",
                    [&]() -> FMOD_RESULT
                    {
                        if (numparams == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *numparams = static_cast<int>(Impl(this)->m_Parameters.size());
                        return FMOD_OK;
                    });
}

FMOD_RESULT DSP::getParameterInfo(int index, char* name, char* label, char* description, int descriptionlen, float* min,
                                  float* max)
{
    return KitEntry("DSP::getParameterInfo",
                    [&]() -> FMOD_RESULT
                    {
                        DSPImpl* self = Impl(this);
                        if (index < 0 || static_cast<size_t>(index) >= self->m_Parameters.size())
                            return FMOD_ERR_INVALID_PARAM;
                        // m_Parameters, m_ParameterTexts and m_Values share one index, so they
                        // must have the same length; the range test above looks at the first
                        // alone.
                        const FMOD_DSP_PARAMETERDESC& parameter = self->m_Parameters[index];
                        // No size is passed for name and label, so each buffer given must have 16
                        // bytes: up to 15 characters and the terminator. The whole 16 are written
                        // even for short text. Null skips either one.
                        CopyText(name, 16, parameter.name);
                        CopyText(label, 16, parameter.label);
                        CopyText(description, descriptionlen, self->m_ParameterTexts[index].c_str());
                        if (min != nullptr)
                            *min = parameter.min;
                        if (max != nullptr)
                            *max = parameter.max;
                        return FMOD_OK;
                    });
}

FMOD_RESULT DSP::getInfo(char* name, unsigned int* version, int* channels, int* configwidth, int* configheight)
{
    return KitEntry("DSP::getInfo",
                    [&]() -> FMOD_RESULT
                    {
                        DSPImpl* self = Impl(this);
                        // The name buffer must have 32 bytes, all of which are written. The other
                        // results are optional too.
                        CopyText(name, 32, self->m_Description.name);
                        if (version != nullptr)
                            *version = self->m_Description.version;
                        // Gives the description's own number, so 0 here means the unit works in
                        // the mix's channel count.
                        if (channels != nullptr)
                            *channels = self->m_Description.channels;
                        if (configwidth != nullptr)
                            *configwidth = self->m_Description.configwidth;
                        if (configheight != nullptr)
                            *configheight = self->m_Description.configheight;
                        return FMOD_OK;
                    });
}

// The pointer is kept and handed back by getUserData; the unit does not free what it points to,
// which stays the caller's.
FMOD_RESULT DSP::setUserData(void* userdata)
{
    return KitEntry("DSP::setUserData",
                    [&]() -> FMOD_RESULT
                    {
                        DSPImpl* self = Impl(this);
                        Guard guard(self->m_System->m_Lock);
                        self->m_UserData = userdata;
                        return FMOD_OK;
                    });
}

FMOD_RESULT DSP::getUserData(void** userdata)
{
    return KitEntry("DSP::getUserData",
                    [&]() -> FMOD_RESULT
                    {
                        if (userdata == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        DSPImpl* self = Impl(this);
                        Guard guard(self->m_System->m_Lock);
                        *userdata = self->m_UserData;
                        return FMOD_OK;
                    });
}

// Needs no lock of the graph: a link's ends are set in Link and stay the same until Disconnect
// deletes it. The handle must therefore still be linked.
FMOD_RESULT DSPConnection::getInput(DSP** input)
{
    return KitEntry("DSPConnection::getInput",
                    [&]() -> FMOD_RESULT
                    {
                        if (input == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *input = static_cast<ConnectionImpl*>(this)->m_Input;
                        return FMOD_OK;
                    });
}

FMOD_RESULT DSPConnection::getOutput(DSP** output)
{
    return KitEntry("DSPConnection::getOutput",
                    [&]() -> FMOD_RESULT
                    {
                        if (output == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *output = static_cast<ConnectionImpl*>(this)->m_Output;
                        return FMOD_OK;
                    });
}

FMOD_RESULT DSPConnection::setMix(float volume)
{
    return KitEntry("DSPConnection::setMix",
                    [&]() -> FMOD_RESULT
                    {
                        // The negated test refuses NaN and infinities as well as values beyond the
                        // limits. Negative levels are allowed and turn the signal's sign around
                        // when Process multiplies by them.
                        if (!(volume >= -1000.0f && volume <= 1000.0f))
                            return FMOD_ERR_INVALID_FLOAT;
                        ConnectionImpl* self = static_cast<ConnectionImpl*>(this);
                        // A connection has no system of its own, so the lock is reached through
                        // its output unit; this needs a connection that is still linked.
                        Guard guard(self->m_Output->m_System->m_Lock);
                        self->m_Mix = volume;
                        return FMOD_OK;
                    });
}

FMOD_RESULT DSPConnection::getMix(float* volume)
{
    return KitEntry("DSPConnection::getMix",
                    [&]() -> FMOD_RESULT
                    {
                        if (volume == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        ConnectionImpl* self = static_cast<ConnectionImpl*>(this);
                        Guard guard(self->m_Output->m_System->m_Lock);
                        *volume = self->m_Mix;
                        return FMOD_OK;
                    });
}
} // namespace FMOD
