import type { LocalParticipant, LocalTrack } from "livekit-client";

export const ENDED = Symbol("the room ended");

/**
 * The end of one call's room, whoever ends it, and the captures that the media library opened
 * for it. The library still opens a capture that was asked for before the end, and holds it
 * until its own publication time-out (about 15 s); such a capture is stopped as it arrives,
 * and every wait of the call ends with the room.
 */
export class RoomEnd {
  private hasEnded = false;
  private readonly captures = new Set<LocalTrack>();
  private reach: () => void = () => {};
  private readonly reached = new Promise<typeof ENDED>((resolve) => {
    this.reach = () => resolve(ENDED);
  });

  constructor(local: LocalParticipant) {
    // The library's own enabling steps open their captures through these two.
    const openTracks = local.createTracks.bind(local);
    const openScreen = local.createScreenTracks.bind(local);
    local.createTracks = async (options) => this.opened(await openTracks(options));
    local.createScreenTracks = async (options) => this.opened(await openScreen(options));
  }

  get ended(): boolean {
    return this.hasEnded;
  }

  end() {
    if (this.hasEnded) return;
    this.hasEnded = true;
    this.stopCaptures();
    this.reach();
  }

  /**
   * The operation's result, or ENDED when the room ends first or the operation fails because
   * it ended. Whatever the operation still opens after the end is stopped when it settles.
   */
  async until<T>(operation: Promise<T>): Promise<T | typeof ENDED> {
    try {
      const outcome = await Promise.race([operation, this.reached]);
      if (outcome === ENDED) operation.then(this.stopCaptures, this.stopCaptures);
      return outcome;
    } catch (failure) {
      if (this.hasEnded) return ENDED;
      throw failure;
    }
  }

  private opened(tracks: LocalTrack[]): LocalTrack[] {
    for (const track of tracks) {
      this.captures.add(track);
      if (this.hasEnded) void track.stop();
    }
    return tracks;
  }

  /** Stops every capture the room opened (a stopped one stays stopped). */
  stopCaptures = () => {
    for (const track of this.captures) void track.stop();
  };
}
