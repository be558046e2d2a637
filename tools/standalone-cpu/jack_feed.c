/* Plays a WAV file in a loop into JACK, for measuring the Standalone app with
   live drums going through it. Usage: jack_feed FILE.wav [DEST_PORT_L DEST_PORT_R]
   Runs until killed. */

#include <jack/jack.h>

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Decodes a whole WAV file into stereo floats in memory, then hands them to JACK block by block
   from a process callback that starts over at the end. load() must succeed before the client is
   activated, because the callback reads the buffer and its frame count without checking them.
   After that only the callback moves the play position, while main() sleeps until a signal sets
   the stop flag. */
static float* samples;      /* interleaved stereo */
static size_t frames;
/* Next frame to play, always below frames; it carries over from one callback to the next. */
static size_t position;
static jack_port_t* ports[2];
/* The type C allows a signal handler to write; volatile makes the loop in main() read it afresh
   each time. */
static volatile sig_atomic_t stop;

/* The top byte is cast before the shift because a value of 128 or more would overflow a signed
   int. */
static uint32_t le32 (const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t) p[3] << 24; }
static uint16_t le16 (const unsigned char* p) { return (uint16_t) (p[0] | p[1] << 8); }

static int load (const char* path)
{
    FILE* f = fopen (path, "rb");
    if (! f) return 0;
    fseek (f, 0, SEEK_END);
    long size = ftell (f);
    fseek (f, 0, SEEK_SET);
    unsigned char* data = malloc ((size_t) size);
    if (! data || fread (data, 1, (size_t) size, f) != (size_t) size) { fclose (f); return 0; }
    fclose (f);
    if (size < 12 || memcmp (data, "RIFF", 4) || memcmp (data + 8, "WAVE", 4)) return 0;

    unsigned channels = 0, bits = 0, format = 0;
    /* Chunks start after the 12-byte RIFF header, each with a 4-byte id and a 4-byte length. The
       format chunk has to come before the data, which is skipped while channels is still 0. */
    for (long at = 12; at + 8 <= size;)
    {
        uint32_t length = le32 (data + at + 4);
        const unsigned char* body = data + at + 8;
        if (at + 8 + (long) length > size) return 0;
        if (! memcmp (data + at, "fmt ", 4) && length >= 16)
        {
            format = le16 (body);
            channels = le16 (body + 2);
            bits = le16 (body + 14);
            /* The extensible format keeps the real format code at the start of its sub-format
               field, 24 bytes in. */
            if (format == 0xfffe && length >= 26) format = le16 (body + 24);
        }
        else if (! memcmp (data + at, "data", 4) && channels > 0 && bits % 8 == 0)
        {
            unsigned width = bits / 8;
            /* Whole frames only: 176400 bytes of 16-bit stereo make 176400 / (2 * 2) = 44100
               frames. */
            frames = length / (width * channels);
            samples = malloc (frames * 2 * sizeof (float));
            if (! samples) return 0;
            for (size_t i = 0; i < frames; ++i)
                for (unsigned c = 0; c < 2; ++c)
                {
                    /* Mono feeds both sides from channel 0; channels past the second are ignored. */
                    const unsigned char* s = body + (i * channels + (c < channels ? c : 0)) * width;
                    float v = 0.0f;
                    /* Integers are scaled to -1 up to just under 1, so 16-bit 16384 becomes 0.5.
                       The 24-bit case loads its bytes into the top of the word and shifts down by
                       8 to carry the sign along. */
                    if (format == 3 && width == 4) memcpy (&v, s, 4);
                    else if (format == 1 && width == 2) v = (int16_t) le16 (s) / 32768.0f;
                    else if (format == 1 && width == 3) v = ((int32_t) ((uint32_t) s[0] << 8 | (uint32_t) s[1] << 16 | (uint32_t) s[2] << 24) >> 8) / 8388608.0f;
                    else if (format == 1 && width == 4) v = (int32_t) le32 (s) / 2147483648.0f;
                    else return 0;
                    samples[2 * i + c] = v;
                }
            return frames > 0;
        }
        /* Chunks are padded to an even length: a length of 5 advances 8 + 5 + 1 = 14 bytes. */
        at += 8 + length + (length & 1);
    }
    return 0;
}

static int process (jack_nframes_t n, void* unused)
{
    (void) unused;
    float* out[2] = { jack_port_get_buffer (ports[0], n), jack_port_get_buffer (ports[1], n) };
    for (jack_nframes_t i = 0; i < n; ++i)
    {
        out[0][i] = samples[2 * position];
        out[1][i] = samples[2 * position + 1];
        /* Wrapping per frame lets the loop point fall anywhere inside a block without a gap. */
        if (++position == frames) position = 0;
    }
    return 0;
}

static void onSignal (int s) { (void) s; stop = 1; }

int main (int argc, char** argv)
{
    if (argc != 2 && argc != 4) { fprintf (stderr, "usage: jack_feed FILE.wav [DEST_L DEST_R]\n"); return 2; }
    if (! load (argv[1])) { fprintf (stderr, "jack_feed: cannot read %s (PCM or float WAV)\n", argv[1]); return 2; }

    jack_client_t* client = jack_client_open ("jack_feed", JackNoStartServer, NULL);
    if (! client) { fprintf (stderr, "jack_feed: no JACK server\n"); return 1; }
    ports[0] = jack_port_register (client, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    ports[1] = jack_port_register (client, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    /* Set before activation, since JACK may call it as soon as the client is active. */
    jack_set_process_callback (client, process, NULL);
    if (jack_activate (client)) { fprintf (stderr, "jack_feed: cannot activate\n"); return 1; }

    /* Ports can be connected only on an active client. A failed connection is reported and
       playback goes on. */
    if (argc == 4)
        for (int c = 0; c < 2; ++c)
            if (jack_connect (client, jack_port_name (ports[c]), argv[2 + c]))
                fprintf (stderr, "jack_feed: cannot connect to %s\n", argv[2 + c]);

    signal (SIGINT, onSignal);
    signal (SIGTERM, onSignal);
    while (! stop)
        usleep (100000);
    jack_client_close (client);
    return 0;
}
