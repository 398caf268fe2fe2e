function SkeletonRow() {
  return (
    <div className="skeleton-row" aria-hidden="true">
      <span />
      <div>
        <span />
        <span />
      </div>
    </div>
  );
}

// Three placeholder rows while a list loads.
export function SkeletonList({ label }: { label: string }) {
  return (
    <div className="skeleton-list" role="status" aria-label={label}>
      <SkeletonRow />
      <SkeletonRow />
      <SkeletonRow />
    </div>
  );
}
