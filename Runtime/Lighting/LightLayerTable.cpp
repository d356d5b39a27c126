/*
 * Gives the layers set in a mask stencil bits 3, 2, 1 and 0 from the lowest up: mask 0x15 puts
 * layers 0, 2 and 4 on bits 3, 2 and 1.
 */
#include "Runtime/Lighting/LightLayerTable.h"

void BuildLightLayerTable(LightLayerTable& table, uint32_t mask)
{
    table.mask = mask;
    table.count = 0;
    for (int layer = 0; layer < 32; ++layer)
    {
        table.stencilBit[layer] = -1;
        if ((mask & (1u << layer)) == 0)
            continue;
        if (table.count < 4)
            table.stencilBit[layer] = 3 - table.count;
        ++table.count;
    }
}
