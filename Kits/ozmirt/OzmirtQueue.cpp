// System.Collections.Generic.Queue`1: a ring over an array of the element class. The elements
// are copied by their value size (a reference's size for reference elements), so one body
// serves every instance; the array is of the element class, so the collector sees the
// references a stored value holds.
#include "Kits/ozmirt/OzmirtMetadata.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"

#include <cstring>

namespace
{
// Keeps the items of a managed queue in a ring: head is the slot read next, tail the slot written
// next, and both wrap at the array's end. Head equals tail both when the ring is empty and when it
// is full, so size tells the two apart. Making a queue finds or declares the class for its element
// type, then allocates the object and its array; enqueuing into a full ring first moves the items
// to a larger array. With capacity 4, head 3 and size 2, the items lie in slots 3 and 0 and tail
// is 1.
struct QueueObject
{
    // Must stay the first member: AsQueue and QueueNew treat a pointer to the object and a pointer
    // to the queue as the same address.
    OzmirtObject header;
    OzmirtArray* array;
    int32_t head;
    int32_t tail;
    int32_t size;
    // Goes up with each enqueue and dequeue; moving the items to a larger array does not count as
    // a change by itself.
    int32_t version;
};

// The fewest slots a growth adds. Without it a queue made with capacity 0 could not grow, since
// doubling 0 gives 0.
constexpr int32_t kMinimumGrowth = 4;

OzmirtClass* s_QueueDefinition = nullptr;

void AddQueueFields(OzmirtClass* klass, OzmirtClass* elementClass)
{
    using namespace ozmirt;
    OzmirtClass* int32 = CorlibClass("System", "Int32");
    // The array type differs per element class, which is why an instance over a value type needs
    // its own fields rather than the definition's object[].
    AddField(klass, "_array", TypeOf(ozmirt_array_class_get(elementClass, 1)), offsetof(QueueObject, array),
             kOzmirtFieldAttrPrivate);
    AddField(klass, "_head", TypeOf(int32), offsetof(QueueObject, head), kOzmirtFieldAttrPrivate);
    AddField(klass, "_tail", TypeOf(int32), offsetof(QueueObject, tail), kOzmirtFieldAttrPrivate);
    AddField(klass, "_size", TypeOf(int32), offsetof(QueueObject, size), kOzmirtFieldAttrPrivate);
    AddField(klass, "_version", TypeOf(int32), offsetof(QueueObject, version), kOzmirtFieldAttrPrivate);
}

QueueObject* AsQueue(OzmirtObject* object)
{
    // Callers test the result too, so a null queue is not dereferenced should the raise return.
    if (object == nullptr)
        ozmirt::RaiseManaged("System", "NullReferenceException",
                             "Object reference not set to an instance of an object");
    return reinterpret_cast<QueueObject*>(object);
}

OzmirtClass* ElementClassOf(const QueueObject* queue)
{
    return ozmirt_class_get_generic_argument(queue->header.klass, 0);
}

int32_t ElementSize(OzmirtClass* elementClass)
{
    return ozmirt_array_element_size(ozmirt_array_class_get(elementClass, 1));
}

void* Slot(QueueObject* queue, int32_t elementSize, int32_t index)
{
    return ozmirt_array_addr(queue->array, elementSize, uint32_t(index));
}

bool Grow(QueueObject* queue, OzmirtClass* elementClass, int32_t elementSize)
{
    const int32_t capacity = int32_t(ozmirt_array_length(queue->array));
    // Doubles the capacity but adds at least kMinimumGrowth: 0 becomes 4, 3 becomes 7 and 10
    // becomes 20. From 0x3fffffff upwards the doubling gives way to the largest int32_t.
    int32_t grown = capacity < 0x3fffffff ? capacity * 2 : 0x7fffffff;
    if (grown < capacity + kMinimumGrowth)
        grown = capacity + kMinimumGrowth;
    OzmirtArray* array = ozmirt_array_new(elementClass, uint32_t(grown));
    // The queue has not been touched yet, so a failed growth leaves it with all its items.
    if (array == nullptr)
    {
        ozmirt::RaiseManaged("System", "OutOfMemoryException", "The queue could not grow");
        return false;
    }
    // The items in order from the head, which wraps around the end of the old array.
    for (int32_t i = 0; i < queue->size; ++i)
        memcpy(ozmirt_array_addr(array, elementSize, uint32_t(i)),
               Slot(queue, elementSize, (queue->head + i) % capacity), size_t(elementSize));
    // The copy has unrolled the ring, so the indices start afresh: a full ring of 4 with head 3 is
    // read from slots 3, 0, 1, 2 into 0 to 3, giving head 0 and tail 4.
    queue->array = array;
    queue->head = 0;
    queue->tail = queue->size == grown ? 0 : queue->size;
    return true;
}

// The managed member of every instance; the others are used through the functions.
int32_t QueueGetCount(OzmirtObject* self)
{
    return ozmirt::QueueCount(self);
}
} // namespace

namespace ozmirt
{
namespace detail
{
void DeclareQueueClasses(OzmirtImage* corlib)
{
    s_QueueDefinition = DeclareGenericDefinition(corlib, "System.Collections.Generic", "Queue`1", Corlib().object,
                                                 int32_t(sizeof(QueueObject)));
    if (s_QueueDefinition == nullptr)
        return;
    AddQueueFields(s_QueueDefinition, Corlib().object);
    AddInstanceMethod<&QueueGetCount>(s_QueueDefinition, "get_Count");
}
} // namespace detail

OzmirtClass* QueueDefinition()
{
    return s_QueueDefinition;
}

OzmirtClass* QueueClassOf(OzmirtClass* elementClass)
{
    if (elementClass == nullptr)
    {
        ozmirt_raise_exception(reinterpret_cast<OzmirtObject*>(ozmirt_get_exception_argument_null("elementClass")));
        return nullptr;
    }
    // References share one size, so their instances can use the definition's layout and bodies; a
    // value type gets a class declared for it below.
    if (!elementClass->isValueType)
        return MakeGenericType(s_QueueDefinition, &elementClass, 1);
    detail::LockMetadata();
    OzmirtClass* instance = nullptr;
    for (OzmirtClass* made : s_QueueDefinition->genericInstances)
        if (made->genericArguments.size() == 1 && made->genericArguments[0] == elementClass)
            instance = made;
    detail::UnlockMetadata();
    if (instance != nullptr)
        return instance;
    // Two threads may race here; the loser's declaration is refused and the winner's found.
    instance = DeclareGenericInstance(s_QueueDefinition, {elementClass}, int32_t(sizeof(QueueObject)));
    if (instance != nullptr)
    {
        AddQueueFields(instance, elementClass);
        AddInstanceMethod<&QueueGetCount>(instance, "get_Count");
        return instance;
    }
    detail::LockMetadata();
    for (OzmirtClass* made : s_QueueDefinition->genericInstances)
        if (made->genericArguments.size() == 1 && made->genericArguments[0] == elementClass)
            instance = made;
    detail::UnlockMetadata();
    return instance;
}

OzmirtObject* QueueNew(OzmirtClass* elementClass, int32_t capacity)
{
    // Refused before the cast to uint32_t below, which would turn -1 into 4294967295.
    if (capacity < 0)
    {
        RaiseManaged("System", "ArgumentOutOfRangeException", "Non-negative number required.");
        return nullptr;
    }
    OzmirtClass* klass = QueueClassOf(elementClass);
    if (klass == nullptr)
        return nullptr;
    QueueObject* queue = reinterpret_cast<QueueObject*>(ozmirt_object_new(klass));
    OzmirtArray* array = queue != nullptr ? ozmirt_array_new(elementClass, uint32_t(capacity)) : nullptr;
    if (array == nullptr)
    {
        RaiseManaged("System", "OutOfMemoryException", "A queue could not be allocated");
        return nullptr;
    }
    // The indices and the size are not set here: the code relies on a new object being zeroed,
    // which is a valid empty ring.
    queue->array = array;
    return &queue->header;
}

void QueueEnqueue(OzmirtObject* object, const void* item)
{
    QueueObject* queue = AsQueue(object);
    if (queue == nullptr)
        return;
    OzmirtClass* elementClass = ElementClassOf(queue);
    const int32_t elementSize = ElementSize(elementClass);
    // In a full ring tail is at the oldest item, so writing without growing would overwrite it.
    // Growth also moves tail, hence the slot is worked out afterwards.
    if (queue->size == int32_t(ozmirt_array_length(queue->array)) && !Grow(queue, elementClass, elementSize))
        return;
    memcpy(Slot(queue, elementSize, queue->tail), item, size_t(elementSize));
    queue->tail = (queue->tail + 1) % int32_t(ozmirt_array_length(queue->array));
    ++queue->size;
    ++queue->version;
}

bool QueueTryDequeue(OzmirtObject* object, void* item)
{
    QueueObject* queue = AsQueue(object);
    if (queue == nullptr || queue->size == 0)
        return false;
    const int32_t elementSize = ElementSize(ElementClassOf(queue));
    void* slot = Slot(queue, elementSize, queue->head);
    memcpy(item, slot, size_t(elementSize));
    // The slot lets go of what the item references.
    memset(slot, 0, size_t(elementSize));
    queue->head = (queue->head + 1) % int32_t(ozmirt_array_length(queue->array));
    --queue->size;
    ++queue->version;
    return true;
}

void QueueDequeue(OzmirtObject* object, void* item)
{
    // Null is tested first so that it raises only the null reference exception and is not reported
    // as an empty queue as well.
    if (AsQueue(object) != nullptr && !QueueTryDequeue(object, item))
        RaiseManaged("System", "InvalidOperationException", "Queue empty.");
}

int32_t QueueCount(OzmirtObject* object)
{
    QueueObject* queue = AsQueue(object);
    return queue != nullptr ? queue->size : 0;
}

int32_t QueueCapacity(OzmirtObject* object)
{
    QueueObject* queue = AsQueue(object);
    return queue != nullptr ? int32_t(ozmirt_array_length(queue->array)) : 0;
}
} // namespace ozmirt
