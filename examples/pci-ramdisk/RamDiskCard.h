/* The example storage card: its IDs and the registers of BAR 0, shared by the EBC
   driver and the native check that stands in for the card under other firmware. The
   IDs are this example's own, not assigned ones. */
#ifndef PCI_RAMDISK_CARD_H
#define PCI_RAMDISK_CARD_H

#define RAMDISK_VENDOR_ID 0x1EBC
#define RAMDISK_DEVICE_ID 0xD15C
#define RAMDISK_BAR 0

#define RAMDISK_REG_SIGNATURE 0x00   /* u32, "RDSK" */
#define RAMDISK_REG_BLOCK_SIZE 0x04  /* u32 */
#define RAMDISK_REG_BLOCK_COUNT 0x08 /* u64 */
#define RAMDISK_REG_LBA 0x10         /* u64 */
#define RAMDISK_REG_DMA_ADDRESS 0x18 /* u64, a device address from Map */
#define RAMDISK_REG_BLOCKS 0x20      /* u32 */
#define RAMDISK_REG_COMMAND 0x24     /* u32, writing starts the command */
#define RAMDISK_REG_STATUS 0x28      /* u32 */
#define RAMDISK_REG_ERROR 0x2C       /* u32 */

#define RAMDISK_SIGNATURE 0x4B534452
#define RAMDISK_COMMAND_READ 1
#define RAMDISK_COMMAND_WRITE 2
#define RAMDISK_STATUS_BUSY 0x1
#define RAMDISK_STATUS_ERROR 0x2

#endif
