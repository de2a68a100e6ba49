// The twelve D3XX calls over libusb-1.0, for Linux and macOS.
#include "rsr200_d3xx.h"

#include <libusb.h>

#include <cstdlib>
#include <cstring>
#include <new>

// The event thread reads running without the mutex, hence the atomic accesses. The mutex guards
// the list that starts at head. ctx is borrowed from g_ctx and outlives the handle.
struct ft_handle {
    libusb_context* ctx;
    libusb_device_handle* dev;
    pthread_t thread;
    int running;
    pthread_mutex_t mutex;
    ft_overlapped* head;
};

namespace {

constexpr uint16_t kVid = 0x0403;
constexpr uint16_t kPid = 0x601F;

libusb_context* g_ctx = nullptr;
// Holds one libusb reference per entry. The position in this array is the index ft_create takes,
// so a new enumeration may renumber the devices.
libusb_device** g_devices = nullptr;
size_t g_device_count = 0;
rsr200_d3xx_api g_api{};

void free_devices()
{
    if (g_devices) {
        for (size_t i = 0; i < g_device_count; ++i)
            libusb_unref_device(g_devices[i]);
        std::free(g_devices);
    }
    g_devices = nullptr;
    g_device_count = 0;
}

// Tells the bridge about a pipe setting or a coming write.
int bridge_request(libusb_device_handle* dev, uint8_t pipe, uint8_t code, uint32_t length)
{
    // The pipe goes in byte 4, the code in byte 5 and the length in bytes 8 to 11 in host order;
    // the rest stays zero. Announcing 512 bytes on pipe 0x02 gives 02 01 at byte 4 and, on a
    // little-endian host, 00 02 00 00 at byte 8.
    uint8_t msg[20] = {};
    msg[4] = pipe;
    msg[5] = code;
    std::memcpy(msg + 8, &length, 4);
    int transferred = 0;
    return libusb_bulk_transfer(dev, 0x01, msg, sizeof msg, &transferred, 2000);
}

void* event_thread_main(void* arg)
{
    auto* h = static_cast<ft_handle*>(arg);
    // The flag is tested only between rounds of event handling, which can block, so clearing it is
    // not enough to end the thread promptly.
    while (__atomic_load_n(&h->running, __ATOMIC_ACQUIRE) == 1)
        libusb_handle_events(h->ctx);
    return nullptr;
}

void LIBUSB_CALL on_transfer_complete(libusb_transfer* transfer)
{
    auto* ov = static_cast<ft_overlapped*>(transfer->user_data);
    // Runs for completed, failed and cancelled transfers alike. All fields change under the mutex
    // before the broadcast, so a waiter that sees done also sees the matching length and result.
    pthread_mutex_lock(&ov->mutex);
    ov->transferred = transfer->actual_length;
    ov->success = transfer->status == LIBUSB_TRANSFER_COMPLETED ? 1 : 0;
    ov->pending = 0;
    ov->done = 1;
    pthread_cond_broadcast(&ov->cond);
    pthread_mutex_unlock(&ov->mutex);
}

FT_STATUS ft_create_device_info_list(uint32_t* count)
{
    // The context is created once and kept for later enumerations; after a failure the pointer is
    // null again, so the next call retries.
    if (!g_ctx && libusb_init(&g_ctx) != 0) {
        g_ctx = nullptr;
        return FT_FAILED_;
    }
    free_devices();
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(g_ctx, &list);
    if (n < 0)
        return FT_FAILED_;
    // The extra slot keeps the request above zero bytes when n is 0, since calloc may return null
    // for an empty request and that would look like a lack of memory.
    g_devices = static_cast<libusb_device**>(std::calloc(static_cast<size_t>(n) + 1, sizeof(libusb_device*)));
    if (!g_devices) {
        libusb_free_device_list(list, 1);
        return FT_FAILED_;
    }
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor desc{};
        // Takes its own reference, because freeing the list below drops the list's references and
        // would otherwise leave this entry dangling.
        if (libusb_get_device_descriptor(list[i], &desc) == 0 && desc.idVendor == kVid && desc.idProduct == kPid)
            g_devices[g_device_count++] = libusb_ref_device(list[i]);
    }
    libusb_free_device_list(list, 1);
    *count = static_cast<uint32_t>(g_device_count);
    return FT_OK_;
}

FT_STATUS ft_get_device_info_list(ft_device_list_node* nodes, uint32_t* count)
{
    // count is the capacity on entry and the number of nodes on return: room for 4 with 2 devices
    // found gives 2, room for 1 gives 1.
    const size_t n = *count < g_device_count ? *count : g_device_count;
    for (size_t i = 0; i < n; ++i) {
        ft_device_list_node& node = nodes[i];
        std::memset(&node, 0, sizeof node);
        libusb_device_descriptor desc{};
        // A device that can't be read keeps its zeroed node and is still counted, so node i always
        // matches g_devices[i] and the index for ft_create.
        if (libusb_get_device_descriptor(g_devices[i], &desc) != 0)
            continue;
        libusb_device_handle* dev = nullptr;
        if (libusb_open(g_devices[i], &dev) != 0) {
            // Any failure to open, missing permission included, sets the same bit as a busy
            // interface, and the strings stay empty.
            node.Flags |= 1;
            continue;
        }
        if (desc.iSerialNumber)
            libusb_get_string_descriptor_ascii(dev, desc.iSerialNumber, reinterpret_cast<unsigned char*>(node.SerialNumber), 15);
        if (desc.iProduct)
            libusb_get_string_descriptor_ascii(dev, desc.iProduct, reinterpret_cast<unsigned char*>(node.Description), 63);
        node.SerialNumber[15] = 0;
        node.Description[63] = 0;
        // Linux lets every process open a device; one that another program
        // uses shows in its claimed interface.
        const int claim = libusb_claim_interface(dev, 0);
        if (claim == LIBUSB_ERROR_BUSY)
            node.Flags |= 1;
        else if (claim == 0)
            libusb_release_interface(dev, 0);
        libusb_close(dev);
    }
    *count = static_cast<uint32_t>(n);
    return FT_OK_;
}

FT_STATUS ft_create(void* identifier, uint32_t, FT_HANDLE* handle)
{
    // The identifier is the index itself cast to a pointer, never an address to follow.
    const uintptr_t index = reinterpret_cast<uintptr_t>(identifier);
    if (index >= g_device_count)
        return FT_FAILED_;
    auto* h = static_cast<ft_handle*>(std::calloc(1, sizeof(ft_handle)));
    if (!h)
        return FT_FAILED_;
    h->ctx = g_ctx;
    if (libusb_open(g_devices[index], &h->dev) != 0) {
        std::free(h);
        return FT_FAILED_;
    }
    if (libusb_claim_interface(h->dev, 0) != 0 || libusb_claim_interface(h->dev, 1) != 0) {
        libusb_close(h->dev);
        std::free(h);
        return FT_FAILED_;
    }
    pthread_mutex_init(&h->mutex, nullptr);
    // Set before the thread exists, since the thread leaves its loop as soon as it reads anything
    // but 1.
    h->running = 1;
    if (pthread_create(&h->thread, nullptr, event_thread_main, h) != 0) {
        libusb_release_interface(h->dev, 1);
        libusb_release_interface(h->dev, 0);
        libusb_close(h->dev);
        pthread_mutex_destroy(&h->mutex);
        std::free(h);
        return FT_FAILED_;
    }
    *handle = h;
    return FT_OK_;
}

FT_STATUS ft_close(FT_HANDLE handle)
{
    auto* h = static_cast<ft_handle*>(handle);
    // The order matters: clear the flag, wake the thread, then join it. Woken before the flag
    // changed, it could go back to waiting. The device is closed only after the join, when this
    // thread can no longer be using it. Overlapped entries are not released here, so the caller
    // does that first.
    __atomic_store_n(&h->running, 0, __ATOMIC_RELEASE);
    libusb_interrupt_event_handler(h->ctx);
    pthread_join(h->thread, nullptr);
    libusb_release_interface(h->dev, 1);
    libusb_release_interface(h->dev, 0);
    libusb_close(h->dev);
    pthread_mutex_destroy(&h->mutex);
    std::free(h);
    return FT_OK_;
}

FT_STATUS ft_initialize_overlapped(FT_HANDLE handle, ft_overlapped* ov)
{
    auto* h = static_cast<ft_handle*>(handle);
    std::memset(ov, 0, sizeof *ov);
    // Zero isochronous packets, as only bulk transfers are used. On failure the entry has no mutex
    // and is not in the list, so it must not be passed to ft_release_overlapped.
    ov->transfer = libusb_alloc_transfer(0);
    if (!ov->transfer)
        return FT_FAILED_;
    pthread_mutex_init(&ov->mutex, nullptr);
    pthread_cond_init(&ov->cond, nullptr);
    ov->owner = h;
    pthread_mutex_lock(&h->mutex);
    ov->next = h->head;
    h->head = ov;
    pthread_mutex_unlock(&h->mutex);
    return FT_OK_;
}

FT_STATUS ft_release_overlapped(FT_HANDLE handle, ft_overlapped* ov)
{
    auto* h = static_cast<ft_handle*>(handle);
    pthread_mutex_lock(&h->mutex);
    // p points at the link leading to the entry, so the head and later entries are removed the
    // same way.
    for (ft_overlapped** p = &h->head; *p; p = &(*p)->next) {
        if (*p == ov) {
            *p = ov->next;
            break;
        }
    }
    pthread_mutex_unlock(&h->mutex);
    // Unlinked first, so ft_abort_pipe can't reach a freed transfer. libusb forbids freeing an
    // active transfer, so the caller must have waited for its completion, also after an abort.
    libusb_free_transfer(ov->transfer);
    ov->transfer = nullptr;
    pthread_mutex_destroy(&ov->mutex);
    pthread_cond_destroy(&ov->cond);
    return FT_OK_;
}

FT_STATUS ft_set_stream_pipe(FT_HANDLE handle, bool, bool, uint8_t pipe, uint32_t size)
{
    auto* h = static_cast<ft_handle*>(handle);
    // The same two requests as in ft_clear_stream_pipe go out before the new size. Their results
    // are ignored; only the size request decides the status.
    bridge_request(h->dev, pipe, 0, 0);
    bridge_request(h->dev, pipe, 3, 0);
    return bridge_request(h->dev, pipe, 2, size) != 0 ? FT_FAILED_ : FT_OK_;
}

FT_STATUS ft_clear_stream_pipe(FT_HANDLE handle, bool, bool, uint8_t pipe)
{
    auto* h = static_cast<ft_handle*>(handle);
    bridge_request(h->dev, pipe, 0, 0);
    bridge_request(h->dev, pipe, 3, 0);
    return FT_OK_;
}

FT_STATUS ft_abort_pipe(FT_HANDLE handle, uint8_t pipe)
{
    auto* h = static_cast<ft_handle*>(handle);
    pthread_mutex_lock(&h->mutex);
    // Lock order is handle first, then overlapped; taking them the other way round elsewhere could
    // deadlock. Cancelling only asks: pending stays 1 until on_transfer_complete runs on the event
    // thread.
    for (ft_overlapped* ov = h->head; ov; ov = ov->next) {
        pthread_mutex_lock(&ov->mutex);
        if (ov->pending && ov->pipe == pipe)
            libusb_cancel_transfer(ov->transfer);
        pthread_mutex_unlock(&ov->mutex);
    }
    pthread_mutex_unlock(&h->mutex);
    return FT_OK_;
}

FT_STATUS submit(ft_handle* h, uint8_t pipe, uint8_t* buffer, uint32_t length, ft_overlapped* ov)
{
    pthread_mutex_lock(&ov->mutex);
    // Set before submission, because the callback may run on the event thread before
    // libusb_submit_transfer returns, and resetting done afterwards would erase its result.
    ov->done = 0;
    ov->pending = 1;
    ov->pipe = pipe;
    pthread_mutex_unlock(&ov->mutex);
    // Timeout 0 means no limit, so an idle read stays pending until data, an error or an abort
    // ends it. The buffer must remain valid until then.
    libusb_fill_bulk_transfer(ov->transfer, h->dev, pipe, buffer, static_cast<int>(length), on_transfer_complete, ov, 0);
    if (libusb_submit_transfer(ov->transfer) != 0) {
        pthread_mutex_lock(&ov->mutex);
        // No callback follows a refused submission, so pending is cleared here. done stays 0, and
        // a waiting ft_get_overlapped_result would never return for it.
        ov->pending = 0;
        pthread_mutex_unlock(&ov->mutex);
        return FT_FAILED_;
    }
    return FT_PENDING_;
}

FT_STATUS ft_read_pipe_ex(FT_HANDLE handle, uint8_t pipe, uint8_t* buffer, uint32_t length, uint32_t*,
                          ft_overlapped* ov)
{
    return submit(static_cast<ft_handle*>(handle), pipe, buffer, length, ov);
}

FT_STATUS ft_write_pipe(FT_HANDLE handle, uint8_t pipe, uint8_t* buffer, uint32_t length, uint32_t*,
                        ft_overlapped* ov)
{
    auto* h = static_cast<ft_handle*>(handle);
    // The bridge must learn the length before the data arrives. This request is synchronous and
    // can hold the caller for up to its 2000 ms timeout; if it fails, nothing is submitted.
    if (bridge_request(h->dev, pipe, 1, length) != 0)
        return FT_FAILED_;
    return submit(h, pipe, buffer, length, ov);
}

FT_STATUS ft_get_overlapped_result(FT_HANDLE, ft_overlapped* ov, uint32_t* transferred, bool wait)
{
    pthread_mutex_lock(&ov->mutex);
    if (!ov->done) {
        if (!wait) {
            pthread_mutex_unlock(&ov->mutex);
            return FT_INCOMPLETE_;
        }
        // The loop guards against spurious wakeups. done is not cleared on reading, so the same
        // result can be fetched again until the next submission.
        while (!ov->done)
            pthread_cond_wait(&ov->cond, &ov->mutex);
    }
    *transferred = static_cast<uint32_t>(ov->transferred);
    const FT_STATUS status = ov->success ? FT_OK_ : FT_FAILED_;
    pthread_mutex_unlock(&ov->mutex);
    return status;
}

}  // namespace

const rsr200_d3xx_api* rsr200_d3xx()
{
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    // Runs once even if several threads ask at the same time; the others wait until the table is
    // filled.
    pthread_once(&once, [] {
        g_api = rsr200_d3xx_api{ft_create_device_info_list, ft_get_device_info_list, ft_create, ft_close,
                                ft_initialize_overlapped,  ft_release_overlapped,   ft_set_stream_pipe,
                                ft_clear_stream_pipe,      ft_abort_pipe,           ft_read_pipe_ex,
                                ft_write_pipe,             ft_get_overlapped_result};
    });
    return &g_api;
}

const char* rsr200_d3xx_library() { return "libusb"; }

const char* rsr200_d3xx_error() { return ""; }
